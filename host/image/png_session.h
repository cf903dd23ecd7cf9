// libpng behind a guard: its errors (a longjmp out of the library) come back as false with the
// library's message kept, and its warnings are collected for the caller to judge.
#pragma once

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

struct PngMessages {
    std::string error;
    std::vector<std::string> warnings;
};

// The error and warning functions for png_create_*_struct, with a PngMessages as their pointer.
void PngOnError(png_structp png, png_const_charp message);
void PngOnWarning(png_structp png, png_const_charp message);

// Runs step, whose frame must hold only trivially destructible objects (a longjmp skips destructors);
// false when libpng reported an error during it.
template <class Step>
bool PngGuarded(png_structp png, Step&& step) {
    if (setjmp(png_jmpbuf(png))) return false;
    step();
    return true;
}

/*
 * Copies libpng's messages into the caller's PngMessages, letting no C++ exception unwind through
 * libpng's C frames.
 */
#include "png_session.h"

void PngOnError(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (messages) {
        try {
            messages->error = message ? message : "";
        } catch (...) {
            // The longjmp below is all that matters then.
        }
    }
    // libpng forbids an error handler to return; this jumps back to PngGuarded's setjmp.
    png_longjmp(png, 1);
}

void PngOnWarning(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (!messages) return;
    try {
        messages->warnings.emplace_back(message ? message : "");
    } catch (...) {
    }
}

// The words that messages across the image modules and the program share: a size, a file that breaks
// its format's rules, memory that ran out. Each is built here once, so that every format says it alike.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// "W x H".
inline std::string SizeText(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// "the image is W x H pixels; a frame is at most M x M".
inline std::string TooLargeText(uint64_t width, uint64_t height, uint64_t most) {
    return "the image is " + SizeText(width, height) + " pixels; a frame is at most " + SizeText(most, most);
}

// "not enough memory for W x H": a frame, a map or a canvas of that size could not be had.
inline std::string NoMemoryFor(uint64_t width, uint64_t height) {
    return "not enough memory for " + SizeText(width, height);
}

// "not enough memory to write W x H".
inline std::string NoMemoryToWrite(uint64_t width, uint64_t height) {
    return "not enough memory to write " + SizeText(width, height);
}

// "damaged PNG (WHAT)": a FORMAT file that breaks the format's rules.
inline std::string DamagedText(const char* format, const std::string& what) {
    return std::string("damaged ") + format + " (" + what + ")";
}

// "damaged or truncated PNG (WHAT)": the same where the file may just end too soon.
inline std::string TruncatedText(const char* format, const std::string& what) {
    return std::string("damaged or truncated ") + format + " (" + what + ")";
}

// The text as error, and false: `return Fail(error, ...)` in a check that says why it refuses.
inline bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// What a file's read or write that failed is called wherever no better word is known, and a name
// that leads to no file.
inline constexpr char kCannotReadText[] = "cannot read the file";
inline constexpr char kCannotWriteText[] = "cannot write the file";
inline constexpr char kNoSuchFileText[] = "no such file";

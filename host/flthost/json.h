// JSON text for tools that read flthost's output: strings escaped, UTF-8 kept.
#pragma once

#include <string>
#include <vector>

// text as a JSON string, quotes included: ", \ and control characters escaped, UTF-8 kept as it is,
// a byte that is not part of valid UTF-8 replaced by U+FFFD so that the document stays valid.
std::string JsonString(const std::string& text);
// A JSON list of strings.
std::string JsonStrings(const std::vector<std::string>& texts);
// The last part of a path, after any '\' or '/'.
std::string FileName(const std::string& path);

// Settings files: one filter's settings block, byte for byte, as a file.
#pragma once

#include "library.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads the file into the filter: exactly SettingsSize bytes that LoadSettings takes. Exit status;
// the bytes in block, when given, for more filter objects of the same settings.
int LoadSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path,
                     std::vector<uint8_t>* block = nullptr);
// Writes the filter's block over path (never half-written). Exit status.
int WriteSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path);

// Settings files: one filter's settings block, byte for byte, as a file.
#pragma once

#include "library.h"

#include <string>

// Reads the file into the filter: exactly SettingsSize bytes that LoadSettings takes. Exit status.
int LoadSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path);
// Writes the filter's block over path (never half-written). Exit status.
int WriteSettingsFile(const kit::Library& library, ImageFilter& filter, const std::string& path);

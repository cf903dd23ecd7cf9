// The commands that work on the plug-in alone: info, about, configure, defaults. Each returns the
// exit status.
#pragma once

#include "library.h"

#include <string>

int Info(const kit::Library& library);
int About(const kit::Library& library);
int Configure(const kit::Library& library, const std::string& settingsPath);
int Defaults(const kit::Library& library, const std::string& settingsPath);

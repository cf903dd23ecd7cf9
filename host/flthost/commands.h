// The commands that work on the plug-in alone: info, about, configure, defaults. Each returns the
// exit status.
#pragma once

#include "library.h"

#include <optional>
#include <string>

// With settings, the channels are those that block asks for; json: one JSON object instead of lines.
int Info(const kit::Library& library, const std::optional<std::string>& settings, bool json);
int About(const kit::Library& library);
int Configure(const kit::Library& library, const std::string& settingsPath);
int Defaults(const kit::Library& library, const std::string& settingsPath);

// The contact sheet: several frames side by side, scaled down, each with its label.
#pragma once

#include <string>
#include <utility>
#include <vector>

// images: (label, path) pairs; columns empty for the default. Returns flthost's exit status.
int MakeContactSheet(const std::string& out, const std::string& columns,
                     const std::vector<std::pair<std::string, std::string>>& images);

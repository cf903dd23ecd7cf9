// A filter's settings block as a host stores it: SettingsSize bytes, asked of SaveSettings and
// given back to LoadSettings.
#pragma once

#include "host_image.h"

#include <cstdint>
#include <vector>

namespace kit {

// block gets exactly SettingsSize() bytes; true when SaveSettings answered 1.
bool SaveBlock(ImageFilter& filter, std::vector<uint8_t>& block);
// LoadSettings' answer for block. The filter reads its magic word and SettingsSize() bytes whatever
// block holds, so it is given a copy padded with zeros to at least that much.
int LoadBlock(ImageFilter& filter, const std::vector<uint8_t>& block);

}  // namespace kit

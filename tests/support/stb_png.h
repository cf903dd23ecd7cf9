// stb_image's reading of PNG, as flthost read PNG frames and grey id maps before it had a reader of
// its own: the oracle that the reader's samples are checked against.
#pragma once

#include "host_image.h"

#include <cstdint>
#include <vector>

// Every pixel as 16-bit RGBA (stb_image's 16-bit load with four channels). False when stb refuses.
bool StbReadPng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height,
                std::vector<BMM_Color_64>& pixels);
// A one-channel grey PNG as an id map: 16-bit samples as they are (clamped to highest), others as
// stb_image's 8-bit load gives them. False when stb refuses or the image is not one channel.
bool StbReadPngIds(const std::vector<uint8_t>& file, unsigned highest, uint32_t& width, uint32_t& height,
                   std::vector<uint16_t>& ids);

// libpng's own reading of a PNG (its high-level reader with its expanding transforms): the oracle that
// our reader's samples and our writer's files are checked against.
#pragma once

#include "host_image.h"

#include <cstdint>
#include <vector>

// Every pixel as 16-bit RGBA: 8-bit samples scaled by 257, 1, 2 and 4-bit grey widened to 8 bits,
// grey spread, tRNS turned into alpha, no alpha opaque. False when libpng refuses the file.
bool LibpngReadPng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height,
                   std::vector<BMM_Color_64>& pixels);
// A one-channel grey PNG as an id map: 16-bit samples as they are (clamped to highest), others widened
// to 8 bits. False when libpng refuses it or the image is not one channel.
bool LibpngReadPngIds(const std::vector<uint8_t>& file, unsigned highest, uint32_t& width, uint32_t& height,
                      std::vector<uint16_t>& ids);

// stb_image compiled privately to this file, so that it can sit beside any other copy in a program.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "stb_png.h"

#include <algorithm>
#include <cstring>

bool StbReadPng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height,
                std::vector<BMM_Color_64>& pixels) {
    int w = 0, h = 0, channels = 0;
    // The last argument asks for four samples per pixel whatever the file has; channels receives
    // the file's own count.
    stbi_us* samples = stbi_load_16_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
    // The output arguments are untouched on this path.
    if (!samples) return false;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    pixels.resize(size_t{width} * height);
    // The copy relies on BMM_Color_64 being four 16-bit samples in the order r, g, b, a without
    // padding.
    std::memcpy(pixels.data(), samples, pixels.size() * sizeof(BMM_Color_64));
    stbi_image_free(samples);
    return true;
}

bool StbReadPngIds(const std::vector<uint8_t>& file, unsigned highest, uint32_t& width, uint32_t& height,
                   std::vector<uint16_t>& ids) {
    const int length = static_cast<int>(file.size());
    int w = 0, h = 0, channels = 0;
    // The header alone settles the channel count, before anything is decoded or any output is
    // changed.
    if (!stbi_info_from_memory(file.data(), length, &w, &h, &channels) || channels != 1) return false;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    ids.resize(size_t{width} * height);
    if (stbi_is_16_bit_from_memory(file.data(), length)) {
        stbi_us* samples = stbi_load_16_from_memory(file.data(), length, &w, &h, &channels, 1);
        // Width, height and the size of ids are already set here, so after false they mean
        // nothing.
        if (!samples) return false;
        // Clamped before it is narrowed: with highest 255, a sample of 300 becomes 255.
        for (size_t p = 0; p < ids.size(); ++p) ids[p] = static_cast<uint16_t>(std::min<unsigned>(samples[p], highest));
        stbi_image_free(samples);
    } else {
        stbi_uc* samples = stbi_load_from_memory(file.data(), length, &w, &h, &channels, 1);
        if (!samples) return false;
        // highest is not applied to these ids, which reach 255 at most.
        for (size_t p = 0; p < ids.size(); ++p) ids[p] = samples[p];
        stbi_image_free(samples);
    }
    return true;
}

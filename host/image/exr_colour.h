// The filtered layer's colour planes as the OpenEXR writer stores them (see exr_colour.cpp).
#pragma once

#include "exr_kept.h"
#include "host_image.h"

struct ExrColourPlanes {
    // levels[l][k]: level l (as kept.levels) of R, G, B (and A); only level 0 unless further levels
    // had to be made again. Empty further levels: the kept ones stand.
    std::vector<std::vector<ExrPlane>> levels;
    bool changed = false;  // some pixel is not what the frame was given
};

// types: of R, G, B, A as written; withAlpha: A is written (kept, or added).
ExrColourPlanes ExrMakeColour(const ExrKept& kept, const BMM_Color_64* pixels, const Imf::PixelType (&types)[4],
                              bool withAlpha);

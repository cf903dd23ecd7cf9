// The filtered layer's colour planes as the OpenEXR writer stores them (see exr_colour.cpp).
#pragma once

#include "exr_kept.h"
#include "host_image.h"

struct ExrColourPlanes {
    // levels[l]: planes of level l (as kept.levels) that stand in for the kept ones of the same name.
    // Level 0: only the channels whose pixel type changes or that are added (the others are the kept
    // planes, patched in place); further levels: R, G, B (and A) when they had to be made again.
    std::vector<std::vector<ExrPlane>> levels;
    bool changed = false;  // some pixel is not what the frame was given
};

// types: of R, G, B, A as written; withAlpha: A is written (kept, or added). The kept colour planes
// of the written types take the filter's values in place.
ExrColourPlanes ExrMakeColour(ExrKept& kept, const BMM_Color_64* pixels, const Imf::PixelType (&types)[4],
                              bool withAlpha, int threads);
// Rows of the filtered layer as written, from planes that hold every channel of those rows (as
// pixels): channels of the written type patched in place, the others made in made. written (when
// given): each of R, G, B (and A)'s plane as written. True when some pixel changed.
bool ExrPatchRows(const int (&rgba)[4], const std::string& prefix, std::vector<ExrPlane>& planes,
                  std::vector<ExrPlane>& made, const BMM_Color_64* pixels, const Imf::PixelType (&types)[4],
                  bool withAlpha, int threads, const ExrPlane** written = nullptr);
// One channel's rows in place: samples of its type side by side, rows lineBytes apart.
struct ExrRows {
    uint8_t* at = nullptr;
    size_t lineBytes = 0;
    Imf::PixelType type = Imf::HALF;
};
// Rows of R, G, B and A (at null: the layer has no A) patched in place, each in its own type: the
// filter's values where a pixel of pixels (width a row) is not what the frame was given. True when
// some pixel changed.
bool ExrPatchInPlace(const ExrRows (&rgba)[4], size_t width, size_t rows, const BMM_Color_64* pixels);

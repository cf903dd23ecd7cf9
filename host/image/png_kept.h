// What a PNG holds beyond the frame, kept by the reader for the writer: the stored form and the
// ancillary chunks a picture's look and description depend on.
#pragma once

#include "image_format.h"

#include <cstdint>
#include <string>
#include <vector>

struct PngText {
    int compression = -1;  // libpng's: -1 tEXt, 0 zTXt, 1 iTXt, 2 compressed iTXt
    std::string key, text, language, translatedKey;
};

struct PngForm {
    uint8_t depth = 16, colourType = 6;  // 6: RGBA
    unsigned paletteSize = 0;
    uint8_t palette[256][4] = {};  // RGBA, alpha from tRNS
    unsigned paletteAlphas = 0;    // tRNS entries of a palette image
    bool transparentColour = false;
    uint16_t transparent[3] = {};  // tRNS of grey (first) or RGB, as stored
};

class KeptPng final : public KeptFile {
public:
    ImageFormat format() const override { return ImageFormat::Png; }

    PngForm form;
    std::vector<PngText> texts;
    bool hasGamma = false, hasSrgb = false, hasIcc = false, hasPhys = false, hasChrm = false;
    int32_t gamma = 0;  // libpng's fixed point: 100000 is 1.0
    int srgbIntent = 0;
    std::string iccName;
    std::vector<uint8_t> icc;
    uint32_t physX = 0, physY = 0;
    int physUnit = 0;
    int32_t chrm[8] = {};  // white x y, red x y, green x y, blue x y, fixed point
};

// The frame's PNG in the form a kept file asks for, or RGBA at the job's depth without one.
bool PngWriteFrame(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error);

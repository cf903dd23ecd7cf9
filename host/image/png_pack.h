// The frame's pixels as the stored bytes of a PNG form, and the choice of that form: the kept one when
// it holds the filtered frame without loss (beyond rounding to its depth), else the nearest that does.
#pragma once

#include "png_chunks.h"
#include "png_kept.h"
#include "raster_samples.h"

#include <string>
#include <unordered_map>
#include <vector>

class PngPacker {
public:
    PngPacker(const PngForm& form, const SamplePreparer& prepare);
    const PngForm& Form() const { return form_; }
    size_t RowBytes(uint32_t width) const { return (size_t{width} * BitsPerPixel() + 7) / 8; }
    unsigned BitsPerPixel() const;
    // Bytes per pixel as the row filters see them; 0: rows are stored unfiltered (palette and depths
    // below 8, as libpng's writer does).
    unsigned FilterBytes() const;
    void Pack(const BMM_Color_64* pixels, uint32_t count, uint8_t* out) const;
    // The pixel as a reader gets it back from this form when the form can hold it.
    BMM_Color_64 Wanted(const BMM_Color_64& p) const;
    const SamplePreparer& Prepare() const { return prepare_; }

private:
    unsigned Index(const BMM_Color_64& p) const;

    PngForm form_;
    SamplePreparer prepare_;
    std::unordered_map<uint32_t, uint8_t> indices_;  // RGBA 8-bit to palette entry
};

// The form to write: the kept one if it holds the frame, else grey or RGB, with alpha when some pixel
// is less than opaque, at 8 or 16 bits; what changed goes to notes. No kept file: RGBA at defaultBits.
PngForm ChoosePngForm(const WriteJob& job, const KeptPng* kept, unsigned defaultBits, std::vector<std::string>& notes);

// The frame's samples as the display writers (PNG, JPEG, TIFF) store them: the job's alpha change and
// transfer applied once per pixel, then quantised to the file's depth; and 8-bit samples as the
// readers widen them.
#pragma once

#include "image_format.h"

#include <cstdint>

class SamplePreparer {
public:
    SamplePreparer(Transfer transfer, AlphaChange alpha);
    // Straight alpha first, then the transfer; premultiplying happens after a decode to linear.
    BMM_Color_64 operator()(BMM_Color_64 p) const;
    bool Identity() const { return curve_ == nullptr && alpha_ == AlphaChange::None; }

private:
    const uint16_t* curve_;  // 65536 entries, or null for no transfer
    AlphaChange alpha_;
};

// 8 bits to 16 (v * 257), as every reader widens a sample: 0 and 255 stay black and white.
inline uint16_t From8(unsigned v) { return static_cast<uint16_t>(v * 257u); }

// 16 bits to 8, rounded (v / 257 to the nearest): the inverse of From8.
inline uint8_t To8(uint16_t v) { return static_cast<uint8_t>((v + 128u) / 257u); }


// Pixels that scan finds in a frame, once the preparer has been applied.
struct FrameTraits {
    bool translucent = false;  // some alpha below 65535
    bool coloured = false;     // some pixel not grey
    bool wide = false;         // some sample not of the form v * 257 (needs more than 8 bits)
};
FrameTraits ScanFrame(const BMM_Color_64* pixels, size_t count, const SamplePreparer& prepare);

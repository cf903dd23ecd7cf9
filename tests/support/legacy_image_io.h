// The image code flthost had before its streamed readers and writers (stb_image and tinyexr over a
// whole file in memory), kept only as the oracle the EXR reader is compared with: same samples, same
// channel choice. Not part of flthost.
// Every reader checks the header's size before it decodes a pixel, so a damaged or hostile header
// never makes it allocate more than a real frame of at most 65535 x 65535 pixels would need.
#pragma once

#include "host_image.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kMaxFrameSide = 65535;  // the host's frame sizes are 16-bit

// A decoded frame, rows top first; id passes only where the file holds them.
struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<BMM_Color_64> pixels;
    bool hasObjectIds = false;
    bool hasMaterialIds = false;
    std::vector<uint16_t> objectIds;
    std::vector<uint8_t> materialIds;
};

enum class IdKind { Object, Material };

// A G-buffer channel read from a separate file; values already clamped to the channel's range.
struct IdMap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> ids;
};

// Each function returns false and says what is wrong in error (without the file name).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Writes beside the target, then moves over it: an existing file is never left half-written.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

// PNG (8 or 16 bits, grey, grey and alpha, RGB, RGBA) or OpenEXR, told apart by content.
bool DecodeFrame(const std::vector<uint8_t>& bytes, Frame& frame, std::string& error);
// An EXR with an IndexOB or IndexMA pass, a one-channel EXR, or a grey PNG.
bool DecodeIdMap(const std::vector<uint8_t>& bytes, IdKind kind, IdMap& map, std::string& error);

// 16-bit RGBA PNG, every sample as it is.
bool EncodePng16(uint32_t width, uint32_t height, const BMM_Color_64* pixels, std::vector<uint8_t>& out,
                 std::string& error);
// 8-bit RGB PNG from the high bytes (alpha dropped): small pictures for people.
bool EncodePng8Rgb(uint32_t width, uint32_t height, const BMM_Color_64* pixels, std::vector<uint8_t>& out,
                   std::string& error);
// Float RGBA OpenEXR (ZIP), each sample divided by 65535.
bool EncodeExr(uint32_t width, uint32_t height, const BMM_Color_64* pixels, std::vector<uint8_t>& out,
               std::string& error);

// Output format by the file name's extension.
enum class OutputFormat { Png, Exr, Unknown };
OutputFormat FormatFromName(const std::string& path);

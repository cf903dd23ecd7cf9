// What a TIFF holds beyond the frame, kept for the writer: its stored form, its descriptive tags, and
// for float samples the samples themselves (scene-linear values the 16-bit frame cannot hold).
#pragma once

#include "image_format.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TiffForm {
    uint16_t channels = 4;      // samples per pixel: grey 1, grey + alpha 2, RGB 3, RGBA 4
    uint16_t bits = 16;         // 8 or 16 (integer), 16 or 32 (float)
    uint16_t sampleFormat = 1;  // SAMPLEFORMAT_UINT or SAMPLEFORMAT_IEEEFP
    uint16_t photometric = 2;   // PHOTOMETRIC_RGB or PHOTOMETRIC_MINISBLACK
    uint16_t planar = 1;        // PLANARCONFIG_CONTIG or PLANARCONFIG_SEPARATE
    uint16_t compression = 8;   // COMPRESSION_ADOBE_DEFLATE
    uint16_t predictor = 2;     // PREDICTOR_HORIZONTAL
    uint16_t alphaKind = 2;     // EXTRASAMPLE_UNASSALPHA, of the one extra sample when there is one
    bool tiled = false;
    uint32_t tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;  // 0: libtiff's choice

    bool Grey() const { return photometric == 1; }
    bool Alpha() const { return channels == 2 || channels == 4; }
    bool Float() const { return sampleFormat == 3; }
};

class KeptTiff final : public KeptFile {
public:
    ImageFormat format() const override { return ImageFormat::Tiff; }

    TiffForm form;
    std::vector<std::pair<uint32_t, std::string>> texts;  // ASCII tags: description, software, artist...
    bool hasResolution = false;
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 2;
    uint16_t orientation = 0;  // 0: not given
    std::vector<uint8_t> icc, xmp;
    // Float files: every sample as decoded (native byte order), pixel-interleaved, width x height x channels.
    std::vector<uint8_t> samples;
};

bool IsTiff(const uint8_t* start, size_t size);
bool TiffRead(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
              std::unique_ptr<KeptFile>& kept, std::string& error);
bool TiffWrite(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error);

// A kept float sample as a frame value: clamped to 0..1, scaled to 16 bits, rounded.
uint16_t TiffFloatTo16(const uint8_t* sample, uint16_t bits);
// The frame pixel of kept samples (channels of the kept form; grey spread, no alpha opaque).
BMM_Color_64 TiffPixel(const KeptTiff& kept, size_t pixel);

// Half floats as TIFF stores them (16-bit IEEE), through Imath's exact conversions.
float TiffHalfToFloat(uint16_t bits);
uint16_t TiffFloatToHalf(float value);

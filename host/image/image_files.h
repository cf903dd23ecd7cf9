// Image files for the batch host, read from a ByteSource straight into the caller's frame and written
// to a ByteSink as they are encoded. Every reader checks the whole header (and, for OpenEXR, the whole
// offset table) before it asks for memory or decodes a pixel; what the header says is what it relies
// on afterwards. Every function returns false and says what is wrong in error, one line, without the
// file name; a failed allocation is "not enough memory for W x H".
#pragma once

#include "file_io.h"
#include "host_image.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kMaxImageSide = 65535;  // the host's frame sizes are 16-bit

enum class ImageFormat { Png, Exr, Jpeg, Tiff };
enum class ExrPixel { Half, Float };
enum class ExrCompression { None, Rle, Zips, Zip, Piz, Pxr24, B44, B44a, Dwaa, Dwab };
enum class IdPass { Object, Material };

// Lower-case name as OpenEXR tools print it ("zip", "piz", "dwab").
const char* CompressionName(ExrCompression compression);

// What a file's header says, once it has been checked whole.
struct ImageInfo {
    ImageFormat format = ImageFormat::Png;
    uint32_t width = 0, height = 0;
    ExrPixel pixel = ExrPixel::Float;                  // EXR: of the colour channels
    ExrCompression compression = ExrCompression::Zip;  // EXR
    std::vector<std::string> channels;                 // EXR: every channel name, in file order
    bool hasObjectIds = false, hasMaterialIds = false; // EXR: the id passes the request would take
};

// What to take from a file beside its colour.
struct ReadRequest {
    bool objectIds = false, materialIds = false;
    // Channel names chosen by the user; empty: IndexOB / IndexMA (alone or ending a layer's name).
    std::string objectIdChannel, materialIdChannel;
    unsigned threads = 0;  // 0: one per core
};

// Where a decoded frame goes. The reader asks once the header is checked, before decoding.
class FrameTarget {
public:
    virtual ~FrameTarget() = default;
    // width x height pixels, row-major, top row first, contents undefined; null when memory runs out.
    virtual BMM_Color_64* Pixels(uint32_t width, uint32_t height) = 0;
    // Zero-filled channels of the same size, asked only for a pass that was requested and is present.
    virtual uint16_t* ObjectIds() = 0;
    virtual uint8_t* MaterialIds() = 0;
};

// The whole frame: 8-bit samples scaled by 257, no alpha opaque, EXR values clamped to 0..1 and
// scaled to 16 bits; the requested id passes the file has.
bool ReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
               std::string& error);

// The header alone, after the same checks of the file's layout as ReadFrame (no pixel decoded).
bool ReadImageInfo(const ByteSource& source, ImageInfo& info, std::string& error);

// True when the file is a whole image as far as its header and size tell (every chunk or offset in
// place, the file not cut short), without decoding it; else false with the fault in why.
bool ImageLooksComplete(const ByteSource& source, std::string& why);

// An id map in a file of its own (an EXR with the pass or the named channel, a one-channel EXR, a
// grey PNG), refused from its header unless it is width x height. Writes width x height values:
// uint16_t for object ids, uint8_t for material ids, each clamped to its channel's range.
bool ReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
               void* ids, std::string& error);

struct WriteOptions {
    int pngLevel = 1;                                  // zlib level 0..9 (1 to 3: runs only, fastest)
    ExrPixel exrPixel = ExrPixel::Float;
    ExrCompression exrCompression = ExrCompression::Zip;  // a compression that can be written
    unsigned threads = 0;                              // 0: one per core
};

// 16-bit RGBA PNG, every sample as it is.
bool WritePng16(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                const WriteOptions& options, std::string& error);
// 8-bit RGB PNG from the high bytes (alpha dropped): small pictures for people.
bool WritePng8Rgb(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                  const WriteOptions& options, std::string& error);
// RGBA OpenEXR, each sample divided by 65535, in the pixel type and compression asked for.
bool WriteExr(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
              const WriteOptions& options, std::string& error);

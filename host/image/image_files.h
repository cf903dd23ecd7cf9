// Image files for the batch host, read from a ByteSource straight into the caller's frame and written
// to a ByteSink as they are encoded. Every reader checks the whole header (and, for OpenEXR, the whole
// offset table) before it asks for memory or decodes a pixel; what the header says is what it relies
// on afterwards. Every function returns false and says what is wrong in error, one line, without the
// file name; a failed allocation is "not enough memory for W x H".
#pragma once

#include "file_io.h"
#include "host_image.h"

#include <cstdint>
#include <memory>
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
    ExrPixel pixel = ExrPixel::Float;                   // EXR: of the colour channels
    ExrCompression compression = ExrCompression::Zip;   // EXR
    std::vector<std::string> channels;                  // EXR: every channel name, in file order
    bool hasObjectIds = false, hasMaterialIds = false;  // EXR: the id passes the request would take
    std::string layer;                                  // EXR: the colour layer the frame came from
    uint32_t bitsPerSample = 16;                        // of the file's colour samples
    bool sceneLinear = false;                           // float samples of a scene (EXR, float TIFF)
};

// What to take from a file beside its colour.
struct ReadRequest {
    bool objectIds = false, materialIds = false;
    // Channel names chosen by the user; empty: IndexOB / IndexMA (alone or ending a layer's name).
    std::string objectIdChannel, materialIdChannel;
    std::string layer;     // EXR: the colour layer by name; empty: the default choice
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

class KeptFile;  // image_format.h: what a reader keeps of the file beyond the frame

// The whole frame: 8-bit samples scaled by 257, no alpha opaque, EXR values clamped to 0..1 and
// scaled to 16 bits; the requested id passes the file has. kept: everything else the file holds,
// for writing it again in the same format (see WriteFrame).
bool ReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
               std::unique_ptr<KeptFile>& kept, std::string& error);
// The frame alone.
bool ReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
               std::string& error);

// The header, after the same checks of the file's layout as ReadFrame: PNG and OpenEXR without a
// pixel decoded, JPEG and TIFF read whole.
bool ReadImageInfo(const ByteSource& source, ImageInfo& info, std::string& error);

// Bytes the reader and writer of a file with this header hold beside the frame and its id channels,
// at most: OpenEXR keeps the file and every sample of a part it does not read in strips.
uint64_t CodecWorkingBytes(const ImageInfo& info, uint64_t fileBytes);

// True when the file is a whole image as far as its header and size tell (every chunk or offset in
// place, the file not cut short), without decoding it; else false with the fault in why.
bool ImageLooksComplete(const ByteSource& source, std::string& why);

// An id map in a file of its own (an EXR with the pass or the named channel, a one-channel EXR, a
// grey PNG), refused from its header unless it is width x height. Writes width x height values:
// uint16_t for object ids, uint8_t for material ids, each clamped to its channel's range.
bool ReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
               void* ids, std::string& error);

struct WriteOptions {
    int pngLevel = 1;  // zlib level 0..9 (1 to 3: runs only, fastest)
    int jpegQuality = 95;
    ExrPixel exrPixel = ExrPixel::Float;                  // of a new file's colour channels
    bool exrPixelForced = false;                          // exrPixel for a kept file's colour channels too
    ExrCompression exrCompression = ExrCompression::Zip;  // a compression that can be written
    unsigned threads = 0;                                 // 0: one per core
};

// A frame to write, and what it was read from.
struct FrameToWrite {
    ImageFormat format = ImageFormat::Png;  // the output's
    uint32_t width = 0, height = 0;
    const BMM_Color_64* pixels = nullptr;  // width x height, top row first
    const ImageInfo* input = nullptr;      // null: a display frame made here (a contact sheet)
    // The input's; used when the output has its format. A write may patch its samples in place: one
    // write per read.
    KeptFile* kept = nullptr;
    bool colour = true;  // the sRGB transfer and alpha between scene-linear and display files
    std::vector<std::string>* notes = nullptr;
};

// The frame in the output's format: the kept file's form when the input had that format, else the
// nearest form (README: formats); options that do not apply to the format are ignored.
bool WriteFrame(ByteSink& sink, const FrameToWrite& frame, const WriteOptions& options, std::string& error);
// Whether this build writes the format; its name ("PNG", "OpenEXR", ...).
bool CanWrite(ImageFormat format);
const char* FormatName(ImageFormat format);

// 16-bit RGBA PNG, every sample as it is.
bool WritePng16(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                const WriteOptions& options, std::string& error);
// 8-bit RGB PNG from the high bytes (alpha dropped): small pictures for people.
bool WritePng8Rgb(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
                  const WriteOptions& options, std::string& error);

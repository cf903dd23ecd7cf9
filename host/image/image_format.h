// What each format of the image library gives the dispatcher (image_files.cpp): how to tell its files
// apart, how to read one into the caller's frame while keeping everything else the file holds, and how to
// write a frame in that format again, in the kept form when the input was of the same format.
#pragma once

#include "file_io.h"
#include "image_files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Everything a reader keeps of a file beyond the 16-bit frame the filters see: structure, metadata and
// the exact samples, so that the file can be written again as it was, but for the pixels a filter changed.
class KeptFile {
public:
    virtual ~KeptFile() = default;
    virtual ImageFormat format() const = 0;
};

// How the frame's samples cross between kinds of files, applied once, at the writer's edge.
enum class Transfer {
    None,
    EncodeSrgb,  // a scene-linear frame (float EXR or TIFF) into an integer display file
    DecodeSrgb,  // a display frame (PNG, JPEG, integer TIFF) into a scene-linear float file
};

// Alpha between OpenEXR's premultiplied colour and the straight alpha of display files.
enum class AlphaChange { None, Unpremultiply, Premultiply };

struct WriteJob {
    uint32_t width = 0, height = 0;
    const BMM_Color_64* pixels = nullptr;  // the filtered frame, width x height, top row first
    // The input's, when it has this format; null: the default form. Its samples may be patched in place.
    KeptFile* kept = nullptr;
    Transfer transfer = Transfer::None;
    AlphaChange alpha = AlphaChange::None;
    std::vector<std::string>* notes = nullptr;  // said once the frame is written ("alpha added", ...)
    // The input's integer depth (8 for an 8-bit file), for a writer's default form when kept is null.
    unsigned inputBits = 16;
};

// One format: each function returns false and says what is wrong in error, one line, without the file
// name; a failed allocation is "not enough memory for W x H".
struct ImageFormatModule {
    ImageFormat format;
    const char* name;                                  // as lines name it: "PNG", "OpenEXR", "JPEG", "TIFF"
    bool (*sniff)(const uint8_t* start, size_t size);  // the first bytes of a file (at most 16)
    bool (*read)(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
                 std::unique_ptr<KeptFile>& kept, std::string& error);
    bool (*write)(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error);
};

// The first bytes of a file (at most 16), which sniff takes; false with error for an empty or
// unreadable file.
bool ReadFileStart(const ByteSource& source, uint8_t (&start)[16], size_t& n, std::string& error);

// The module of each format, defined in that format's own file.
extern const ImageFormatModule kPngModule;
extern const ImageFormatModule kExrModule;
extern const ImageFormatModule kJpegModule;
extern const ImageFormatModule kTiffModule;

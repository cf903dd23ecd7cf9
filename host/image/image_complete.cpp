// Header-level checks of a whole file: what a run needs before it decides on a frame.
#include "exr_header.h"
#include "image_files.h"
#include "image_format.h"
#include "png_codec.h"

namespace {

// The first bytes, by which each format tells its files.
bool StartOf(const ByteSource& source, uint8_t (&start)[16], size_t& n, std::string& error) {
    n = source.Size() < sizeof start ? static_cast<size_t>(source.Size()) : sizeof start;
    if (n == 0) {
        error = "the file is empty";
        return false;
    }
    if (!source.ReadAt(0, start, n)) {
        error = "cannot read the file";
        return false;
    }
    return true;
}

}  // namespace

bool ReadImageInfo(const ByteSource& source, ImageInfo& info, std::string& error) {
    uint8_t start[16] = {};
    size_t n = 0;
    if (!StartOf(source, start, n, error)) return false;
    if (kPngModule.sniff(start, n)) return PngReadInfo(source, info, error);
    if (kExrModule.sniff(start, n)) {
        // Every part's header and whole offset table: a file cut short breaks the table.
        ExrFile file;
        if (!ExrParse(source, file, error) || file.parts.empty()) return false;
        info = ImageInfo{};
        info.format = ImageFormat::Exr;
        info.width = file.parts[0].header.Width();
        info.height = file.parts[0].header.Height();
        return true;
    }
    error = "not a PNG or OpenEXR image";
    return false;
}

bool ImageLooksComplete(const ByteSource& source, std::string& why) {
    // A PNG's layout runs to IEND, an EXR's offset tables to its last chunk: a cut file breaks either.
    ImageInfo info;
    return ReadImageInfo(source, info, why);
}

// Header-level checks of a whole file: what a run needs before it decides on a frame.
#include "image_files.h"

#include "exr_codec.h"
#include "png_codec.h"

bool ReadImageInfo(const ByteSource& source, ImageInfo& info, std::string& error) {
    uint8_t start[8] = {};
    const size_t n = source.Size() < sizeof start ? static_cast<size_t>(source.Size()) : sizeof start;
    if (n == 0) {
        error = "the file is empty";
        return false;
    }
    if (!source.ReadAt(0, start, n)) {
        error = "cannot read the file";
        return false;
    }
    if (IsPng(start, n)) return PngReadInfo(source, info, error);
    if (IsExr(start, n)) return ExrReadInfo(source, ReadRequest{}, info, error);
    error = "not a PNG or OpenEXR image";
    return false;
}

bool ImageLooksComplete(const ByteSource& source, std::string& why) {
    // A PNG's layout runs to IEND, an EXR's offset table to the file's end: a cut file breaks either.
    ImageInfo info;
    return ReadImageInfo(source, info, why);
}

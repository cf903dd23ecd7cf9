// OpenEXR as one of the image library's formats.
#include "exr_kept.h"

#include <cstring>

namespace {

bool SniffExr(const uint8_t* start, size_t size) { return size >= 4 && std::memcmp(start, kExrMagic, 4) == 0; }

}  // namespace

const ImageFormatModule kExrModule{ImageFormat::Exr, "OpenEXR", SniffExr, ExrReadModule, ExrWriteModule};

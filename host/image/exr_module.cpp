// OpenEXR as one of the image library's formats.
#include "exr_kept.h"

#include <cstring>

namespace {

bool SniffExr(const uint8_t* start, size_t size) {
    static constexpr uint8_t kMagic[4] = {0x76, 0x2F, 0x31, 0x01};
    return size >= 4 && std::memcmp(start, kMagic, 4) == 0;
}

}  // namespace

const ImageFormatModule kExrModule{ImageFormat::Exr, "OpenEXR", SniffExr, ExrReadModule, ExrWriteModule};

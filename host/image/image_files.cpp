// The one dispatcher by format: told apart by content, never by name.
#include "image_files.h"

#include "exr_codec.h"
#include "png_codec.h"

namespace {

enum class Kind { Png, Exr, Empty, Unknown, Unreadable };

Kind Sniff(const ByteSource& source) {
    if (source.Size() == 0) return Kind::Empty;
    uint8_t start[8] = {};
    const size_t n = source.Size() < sizeof start ? static_cast<size_t>(source.Size()) : sizeof start;
    if (!source.ReadAt(0, start, n)) return Kind::Unreadable;
    if (IsPng(start, n)) return Kind::Png;
    if (IsExr(start, n)) return Kind::Exr;
    return Kind::Unknown;
}

bool NotAnImage(Kind kind, std::string& error) {
    error = kind == Kind::Empty        ? "the file is empty"
            : kind == Kind::Unreadable ? "cannot read the file"
                                       : "not a PNG or OpenEXR image";
    return false;
}

}  // namespace

bool ReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
               std::string& error) {
    const Kind kind = Sniff(source);
    if (kind == Kind::Png) return PngReadFrame(source, target, info, error);
    if (kind == Kind::Exr) return ExrReadFrame(source, request, target, info, error);
    return NotAnImage(kind, error);
}

bool ReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
               void* ids, std::string& error) {
    const Kind kind = Sniff(source);
    if (kind == Kind::Png) {
        if (!channel.empty()) {
            error = "a PNG has no channel names; " + channel + " names an OpenEXR channel";
            return false;
        }
        return PngReadIdMap(source, pass, width, height, ids, error);
    }
    if (kind == Kind::Exr) return ExrReadIdMap(source, pass, channel, width, height, ids, error);
    return NotAnImage(kind, error);
}

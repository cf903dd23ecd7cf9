// Header-level checks of a whole file: what a run needs before it decides on a frame.
#include "exr_codec.h"
#include "exr_header.h"
#include "image_files.h"
#include "image_format.h"
#include "png_codec.h"
#include "png_idat_whole.h"

#include <algorithm>
#include <new>

namespace {
// A frame decoded only to see that the file holds it whole, for formats with no header-level check.
class Discard final : public FrameTarget {
public:
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        try {
            pixels_.resize(size_t{width} * height);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return pixels_.data();
    }
    uint16_t* ObjectIds() override { return nullptr; }
    uint8_t* MaterialIds() override { return nullptr; }

private:
    std::vector<BMM_Color_64> pixels_;
};

}  // namespace

uint64_t CodecWorkingBytes(const ImageInfo& info, uint64_t fileBytes) {
    const uint64_t pixels = uint64_t{info.width} * info.height;
    const uint64_t work = pixels * 2;  // rows, strips and compressed pieces in flight
    if (info.format == ImageFormat::Png) {
        // The filtered rows of an image read whole (at most four samples a pixel, a filter byte a row
        // of each pass), and its compressed data where the frame cannot hold it.
        const uint64_t rows = pixels * 4 * (info.bitsPerSample > 8 ? 2 : 1) + uint64_t{2} * info.height;
        if (rows > kWholeInflateBudget) return work;
        return work + rows + (fileBytes > pixels * 8 ? fileBytes : 0);
    }
    if (info.format != ImageFormat::Exr) return work;
    // Samples taken as 4 bytes each, the widest a channel holds: a part is kept whole up to the strips'
    // threshold, and the real samples may be under it where this count is over.
    const uint64_t samples = pixels * 4 * std::max<uint64_t>(1, info.channels.size());
    return work + fileBytes + std::min(samples, kExrStripsAbove);
}

bool ReadImageInfo(const ByteSource& source, ImageInfo& info, std::string& error) {
    uint8_t start[16] = {};
    size_t n = 0;
    if (!ReadFileStart(source, start, n, error)) return false;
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
    Discard target;
    return ReadFrame(source, ReadRequest{}, target, info, error);
}

bool ImageLooksComplete(const ByteSource& source, std::string& why) {
    // A PNG's layout runs to IEND, an EXR's offset tables to its last chunk: a cut file breaks either;
    // JPEG and TIFF are read whole.
    ImageInfo info;
    return ReadImageInfo(source, info, why);
}

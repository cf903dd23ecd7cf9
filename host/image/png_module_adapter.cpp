// PNG as one of the image library's formats, over the zlib-only PNG code: what the frame gets from a
// PNG, and a 16-bit RGBA file out, through the transfer the dispatcher asks for.
#include "colour.h"
#include "image_format.h"
#include "png_codec.h"

#include <new>

namespace {

bool SniffPng(const uint8_t* start, size_t size) { return IsPng(start, size); }

bool ReadPng(const ByteSource& source, const ReadRequest&, FrameTarget& target, ImageInfo& info,
             std::unique_ptr<KeptFile>& kept, std::string& error) {
    kept.reset();
    if (!PngReadFrame(source, target, info, error)) return false;
    uint8_t depth = 16;  // IHDR's bit depth, at a fixed place once the reader has passed the file
    if (source.ReadAt(24, &depth, 1)) info.bitsPerSample = depth;
    return true;
}

uint16_t Straight(uint32_t v, uint16_t alpha) {
    return alpha == 0 ? 0 : static_cast<uint16_t>(std::min<uint32_t>(65535, (v * 65535u + alpha / 2) / alpha));
}

bool WritePng(ByteSink& sink, const WriteJob& job, const WriteOptions& options, std::string& error) {
    if (job.transfer == Transfer::None && job.alpha == AlphaChange::None)
        return WritePng16(sink, job.width, job.height, job.pixels, options, error);
    std::vector<BMM_Color_64> converted;
    try {
        converted.assign(job.pixels, job.pixels + size_t{job.width} * job.height);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for " + std::to_string(job.width) + " x " + std::to_string(job.height);
        return false;
    }
    for (BMM_Color_64& p : converted)
        for (uint16_t* v : {&p.r, &p.g, &p.b}) {
            if (job.alpha == AlphaChange::Unpremultiply) *v = Straight(*v, p.a);
            if (job.transfer == Transfer::EncodeSrgb) *v = Linear16ToSrgb16(*v);
        }
    return WritePng16(sink, job.width, job.height, converted.data(), options, error);
}

}  // namespace

const ImageFormatModule kPngModule{ImageFormat::Png, "PNG", SniffPng, ReadPng, WritePng};

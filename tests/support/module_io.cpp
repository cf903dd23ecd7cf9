/*
 * Runs an image module against memory only: reading fills a frame allocated when the module asks
 * for it, writing collects the file's bytes, and both hand back the module's verdict, error and
 * output in one result.
 */
#include "module_io.h"

namespace {

class Frame final : public FrameTarget {
public:
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        ++asked;
        // Pixels the module leaves unwritten keep this pattern, so a comparison shows them where
        // zeros could pass for black.
        pixels.assign(size_t{width} * height, BMM_Color_64{0xDEAD, 0xBEEF, 0xDEAD, 0xBEEF});
        return pixels.data();
    }
    uint16_t* ObjectIds() override { return nullptr; }
    uint8_t* MaterialIds() override { return nullptr; }
    std::vector<BMM_Color_64> pixels;
    int asked = 0;
};

}  // namespace

ModuleRead ReadWith(const ImageFormatModule& module, const std::vector<uint8_t>& file) {
    const std::unique_ptr<ByteSource> source = MemorySource(file.data(), file.size());
    Frame frame;
    ModuleRead r;
    r.ok = module.read(*source, ReadRequest{}, frame, r.info, r.kept, r.error);
    r.pixels = std::move(frame.pixels);
    r.asked = frame.asked;
    return r;
}

ModuleWrite WriteWith(const ImageFormatModule& module, WriteJob job, const WriteOptions& options) {
    ModuleWrite w;
    // job is a copy, so the caller's own notes pointer stays as it was.
    job.notes = &w.notes;
    MemorySink sink;
    w.ok = module.write(sink, job, options, w.error);
    w.file = std::move(sink.bytes);
    return w;
}

bool SamePixels(const std::vector<BMM_Color_64>& a, const std::vector<BMM_Color_64>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].a != b[i].a) return false;
    return true;
}

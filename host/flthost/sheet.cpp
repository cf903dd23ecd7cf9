#include "sheet.h"

#include "file_io.h"
#include "image_files.h"
#include "output_file.h"
#include "paths.h"
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

namespace {

constexpr uint32_t kCellWidth = 320;
constexpr uint32_t kMargin = 12;
constexpr uint32_t kCaption = 30;
constexpr uint32_t kTextScale = 2;
constexpr BMM_Color_64 kBackground{0x2020, 0x2020, 0x2020, 65535};
constexpr BMM_Color_64 kText{0xF0F0, 0xF0F0, 0xF0F0, 65535};

// Straight alpha over a grey checkerboard, so transparent pixels show as such.
BMM_Color_64 OverCheckerboard(const BMM_Color_64& p, uint32_t x, uint32_t y) {
    const uint32_t grey = ((x / 8 + y / 8) % 2) ? 0x9999 : 0x6666;
    auto mix = [&](uint16_t c) { return static_cast<uint16_t>((uint64_t{c} * p.a + uint64_t{grey} * (65535 - p.a)) / 65535); };
    return {mix(p.r), mix(p.g), mix(p.b), 65535};
}

// A frame read for the sheet.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<BMM_Color_64> pixels;
};

class PictureTarget final : public FrameTarget {
public:
    explicit PictureTarget(Picture& picture) : picture_(picture) {}
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        try {
            picture_.pixels.resize(size_t{width} * height);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        picture_.width = width;
        picture_.height = height;
        return picture_.pixels.data();
    }
    uint16_t* ObjectIds() override { return nullptr; }
    uint8_t* MaterialIds() override { return nullptr; }

private:
    Picture& picture_;
};

struct Canvas {
    uint32_t width, height;
    std::vector<BMM_Color_64> pixels;
    BMM_Color_64& at(uint32_t x, uint32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Box-filtered by a whole factor, so every output pixel is the mean of factor x factor pixels.
void Place(Canvas& canvas, const Picture& frame, uint32_t factor, uint32_t left, uint32_t top) {
    const uint32_t w = frame.width / factor, h = frame.height / factor;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint64_t sum[3] = {0, 0, 0};
            for (uint32_t dy = 0; dy < factor; ++dy)
                for (uint32_t dx = 0; dx < factor; ++dx) {
                    const uint32_t sx = x * factor + dx, sy = y * factor + dy;
                    const BMM_Color_64 p = OverCheckerboard(frame.pixels[static_cast<size_t>(sy) * frame.width + sx], sx / factor, sy / factor);
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
            const uint64_t n = uint64_t{factor} * factor;
            canvas.at(left + x, top + y) = {static_cast<uint16_t>(sum[0] / n), static_cast<uint16_t>(sum[1] / n),
                                            static_cast<uint16_t>(sum[2] / n), 65535};
        }
}

void Label(Canvas& canvas, const std::string& text, uint32_t left, uint32_t top, uint32_t maxWidth) {
    std::vector<char> chars(text.begin(), text.end());
    chars.push_back('\0');
    std::vector<char> buffer(64 * 1024);
    unsigned char colour[4] = {255, 255, 255, 255};
    const int quads = stb_easy_font_print(0, 0, chars.data(), colour, buffer.data(), static_cast<int>(buffer.size()));
    const float* vertices = reinterpret_cast<const float*>(buffer.data());
    for (int q = 0; q < quads; ++q) {
        // Four vertices of 16 bytes (x, y, z, colour): an axis-aligned rectangle.
        const float* v = vertices + q * 16;
        const float x0 = std::min(v[0], v[8]), x1 = std::max(v[0], v[8]);
        const float y0 = std::min(v[1], v[9]), y1 = std::max(v[1], v[9]);
        for (uint32_t y = static_cast<uint32_t>(y0 * kTextScale); y < static_cast<uint32_t>(y1 * kTextScale); ++y)
            for (uint32_t x = static_cast<uint32_t>(x0 * kTextScale); x < static_cast<uint32_t>(x1 * kTextScale); ++x)
                if (x < maxWidth && top + y < canvas.height && left + x < canvas.width) canvas.at(left + x, top + y) = kText;
    }
}

}  // namespace

int MakeContactSheet(const std::string& out, const std::string& columnsText,
                     const std::vector<std::pair<std::string, std::string>>& images) {
    if (out.empty()) return Fail(kBadInput, "sheet", "--out SHEET.png is missing");
    ImageFormat format;
    if (!OutputFormatOf(out, format) || format != ImageFormat::Png)
        return Fail(kBadInput, out, "a contact sheet is written as .png");
    if (images.empty()) return Fail(kBadInput, "sheet", "no images given");
    uint32_t columns = 3;
    if (!columnsText.empty()) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(columnsText.c_str(), &end, 10);
        if (*end || value == 0 || value > 64) return Fail(kBadInput, "sheet", "--columns wants a number from 1 to 64: " + columnsText);
        columns = static_cast<uint32_t>(value);
    }

    std::vector<CommandFile> reads;
    for (const auto& image : images) reads.push_back({Pattern::Fixed(image.second), "the image"});
    const std::string problem = CheckCommandFiles(reads, {{Pattern::Fixed(out), "the sheet", true}}, {0});
    if (!problem.empty()) return Usage("sheet: " + problem);

    std::vector<Picture> frames(images.size());
    uint32_t cellHeight = 0;
    std::vector<uint32_t> factors;
    for (size_t i = 0; i < images.size(); ++i) {
        std::string error;
        const std::string& path = images[i].second;
        const std::unique_ptr<ByteSource> source = OpenFileSource(path, error);
        PictureTarget target(frames[i]);
        ImageInfo info;
        if (!source || !ReadFrame(*source, ReadRequest{}, target, info, error)) return Fail(kBadInput, path, error);
        const uint32_t factor = std::max<uint32_t>(1, (frames[i].width + kCellWidth - 1) / kCellWidth);
        factors.push_back(factor);
        cellHeight = std::max(cellHeight, frames[i].height / factor);
    }
    columns = std::min<uint32_t>(columns, static_cast<uint32_t>(images.size()));
    const uint32_t rows = static_cast<uint32_t>((images.size() + columns - 1) / columns);
    Canvas canvas{kMargin + columns * (kCellWidth + kMargin), kMargin + rows * (cellHeight + kCaption + kMargin), {}};
    canvas.pixels.assign(static_cast<size_t>(canvas.width) * canvas.height, kBackground);
    for (size_t i = 0; i < images.size(); ++i) {
        const uint32_t left = kMargin + static_cast<uint32_t>(i % columns) * (kCellWidth + kMargin);
        const uint32_t top = kMargin + static_cast<uint32_t>(i / columns) * (cellHeight + kCaption + kMargin);
        Place(canvas, frames[i], factors[i], left, top);
        const std::string& label = images[i].first.empty() ? images[i].second : images[i].first;
        Label(canvas, label, left, top + cellHeight + 6, kCellWidth);
    }
    return WriteOutputFile(out, [&canvas](ByteSink& sink, std::string& error) {
        return WritePng8Rgb(sink, canvas.width, canvas.height, canvas.pixels.data(), WriteOptions{}, error);
    });
}

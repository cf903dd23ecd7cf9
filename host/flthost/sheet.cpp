/*
 * Draws a set of images as one PNG, in a grid of equal cells with a caption under each.
 * MakeContactSheet checks its arguments, reads the images at full size through a PictureTarget
 * each, then makes the canvas and calls Place and Label for each image. All rows share cellHeight,
 * the height of the tallest scaled picture, which the targets raise during reading, so the canvas
 * can be sized only after the last read. An error on the way returns before the output is written.
 */
#include "sheet.h"

#include "file_io.h"
#include "image_files.h"
#include "output_file.h"
#include "paths.h"
#include "report.h"
#include "texts.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <new>

#include "system_names.h"

#include <windows.h>

namespace {

constexpr uint32_t kCellWidth = 320;
constexpr uint32_t kMargin = 12;
constexpr uint32_t kCaption = 30;
constexpr int kFontPixels = 15;
constexpr uint64_t kMaxSide = kMaxImageSide;  // the largest PNG the host writes
constexpr BMM_Color_64 kBackground{0x2020, 0x2020, 0x2020, 65535};
constexpr BMM_Color_64 kText{0xF0F0, 0xF0F0, 0xF0F0, 65535};

// Straight alpha over a grey checkerboard, so transparent pixels show as such.
BMM_Color_64 OverCheckerboard(const BMM_Color_64& p, uint32_t x, uint32_t y) {
    // Squares are 8 by 8 pixels, and the lighter grey falls where the two square indices add up to
    // an odd number.
    const uint32_t grey = ((x / 8 + y / 8) % 2) ? 0x9999 : 0x6666;
    auto mix = [&](uint16_t c) {
        // The two weights add up to 65535, so the result stays within 16 bits: full alpha gives c
        // back exactly, and zero alpha gives the grey.
        return static_cast<uint16_t>((uint64_t{c} * p.a + uint64_t{grey} * (65535 - p.a)) / 65535);
    };
    return {mix(p.r), mix(p.g), mix(p.b), 65535};
}

// A frame read for the sheet.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<BMM_Color_64> pixels;
};

// Rounds up so that width / factor never exceeds the cell: 320 gives 1, 321 gives 2 and 1920 gives
// 6. The lower bound of 1 keeps later divisions from dividing by zero.
uint32_t FactorFor(uint32_t width) { return std::max<uint32_t>(1, (width + kCellWidth - 1) / kCellWidth); }
// Two rows of 180-pixel cells take 12 + 2 * (180 + 30 + 12) = 456 pixels. The 64-bit result lets
// the caller compare a height that is far too large.
uint64_t SheetHeight(uint64_t rows, uint64_t cellHeight) { return kMargin + rows * (cellHeight + kCaption + kMargin); }

// Takes a frame only when the sheet with it still fits: the size is known from the header, before
// a pixel is stored.
class PictureTarget final : public FrameTarget {
public:
    PictureTarget(Picture& picture, uint32_t rows, uint32_t& cellHeight, uint64_t& tooHigh)
        : picture_(picture), rows_(rows), cellHeight_(cellHeight), tooHigh_(tooHigh) {}
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        // A 1920 x 1080 frame has factor 6 and needs 180 rows. The division truncates just as in
        // Place, so the cell holds what Place paints.
        const uint32_t cell = std::max(cellHeight_, height / FactorFor(width));
        if (SheetHeight(rows_, cell) > kMaxSide) {
            // A height is at least kMargin, so a non-zero tooHigh_ tells the caller that the
            // limit, and not memory or a bad file, refused the image.
            tooHigh_ = SheetHeight(rows_, cell);
            return nullptr;
        }
        try {
            picture_.pixels.resize(size_t{width} * height);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        picture_.width = width;
        picture_.height = height;
        // Raised only once the pixels are stored, so a refused frame leaves the shared height as
        // it was.
        cellHeight_ = cell;
        return picture_.pixels.data();
    }
    uint16_t* ObjectIds() override { return nullptr; }
    uint8_t* MaterialIds() override { return nullptr; }

private:
    Picture& picture_;
    uint32_t rows_;
    uint32_t& cellHeight_;
    uint64_t& tooHigh_;
};

struct Canvas {
    uint32_t width, height;
    std::vector<BMM_Color_64> pixels;
    // No bounds are checked: Place relies on the cell lying inside the sheet, and Label tests its
    // own coordinates.
    BMM_Color_64& at(uint32_t x, uint32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Box-filtered by a whole factor, so every output pixel is the mean of factor x factor pixels.
void Place(Canvas& canvas, const Picture& frame, uint32_t factor, uint32_t left, uint32_t top) {
    // Columns and rows left over by the division are dropped at the right and bottom: a width of
    // 321 with factor 2 gives 160 pixels and leaves the last column out.
    const uint32_t w = frame.width / factor, h = frame.height / factor;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint64_t sum[3] = {0, 0, 0};
            for (uint32_t dy = 0; dy < factor; ++dy)
                for (uint32_t dx = 0; dx < factor; ++dx) {
                    const uint32_t sx = x * factor + dx, sy = y * factor + dy;
                    // The board is laid out in output pixels, as sx / factor is x again, so its
                    // squares keep their size at any scale. Blending before averaging keeps the
                    // hidden colour of transparent pixels out of the mean.
                    const BMM_Color_64 p = OverCheckerboard(frame.pixels[static_cast<size_t>(sy) * frame.width + sx],
                                                            sx / factor, sy / factor);
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
            const uint64_t n = uint64_t{factor} * factor;
            canvas.at(left + x, top + y) = {static_cast<uint16_t>(sum[0] / n), static_cast<uint16_t>(sum[1] / n),
                                            static_cast<uint16_t>(sum[2] / n), 65535};
        }
}

// The system's font engine draws the text, so every script its fonts cover shows as itself (right
// to left too); white on black in a bitmap of the caption, then laid over the canvas by coverage.
void Label(Canvas& canvas, const std::string& text, uint32_t left, uint32_t top, uint32_t maxWidth) {
    const int width = static_cast<int>(maxWidth), height = static_cast<int>(kCaption - 6);
    BITMAPINFO info{};
    // The negative height makes a top-down bitmap whose first row is the top one, as the copy loop
    // below expects. At 32 bits a pixel the rows need no padding.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HFONT font = CreateFontW(-kFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"DejaVu Sans");
    if (dc && bitmap && font) {
        const HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        const HGDIOBJ oldFont = SelectObject(dc, font);
        std::memset(bits, 0, size_t(width) * height * 4);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        RECT box{0, 0, width, height};
        const std::wstring wide = Widen(text);
        // DT_NOPREFIX shows an ampersand in a file name as itself, and DT_END_ELLIPSIS shortens a
        // label wider than the cell.
        DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box,
                  DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_LEFT | DT_TOP);
        // GDI may batch its drawing, so it has to be flushed before the bitmap's memory is read
        // directly.
        GdiFlush();
        const auto* pixels = static_cast<const uint8_t*>(bits);
        for (uint32_t y = 0; y < uint32_t(height) && top + y < canvas.height; ++y)
            for (uint32_t x = 0; x < uint32_t(width) && left + x < canvas.width; ++x) {
                const uint8_t* p = pixels + (size_t(y) * width + x) * 4;
                // White on black makes a channel's brightness the coverage, from 0 to 255. At 51,
                // a fifth, background 8224 under text 61680 becomes 18915.
                const uint32_t cover = std::max({p[0], p[1], p[2]});
                if (!cover) continue;
                BMM_Color_64& c = canvas.at(left + x, top + y);
                auto mix = [cover](uint16_t under, uint16_t over) {
                    return static_cast<uint16_t>((uint32_t{over} * cover + uint32_t{under} * (255 - cover)) / 255);
                };
                c = {mix(c.r, kText.r), mix(c.g, kText.g), mix(c.b, kText.b), 65535};
            }
        // A bitmap or font must not be deleted while selected into a device context, so the old
        // ones go back first.
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBitmap);
    }
    if (font) DeleteObject(font);
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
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
        // Any character left after the number is refused, so "4x" fails just as 0 and 65 do.
        if (*end || value == 0 || value > 64)
            return Fail(kBadInput, "sheet", "--columns wants a number from 1 to 64: " + columnsText);
        columns = static_cast<uint32_t>(value);
    }

    std::vector<CommandFile> reads;
    for (const auto& image : images) reads.push_back({Pattern::Fixed(image.second), "the image"});
    const std::string problem = CheckCommandFiles(reads, {{Pattern::Fixed(out), "the sheet", true}}, {0});
    if (!problem.empty()) return Usage("sheet: " + problem);

    // Fewer images than columns narrow the sheet: two images with the default of 3 give two
    // columns. Seven images in three columns need (7 + 2) / 3 = 3 rows.
    columns = std::min<uint32_t>(columns, static_cast<uint32_t>(images.size()));
    const uint32_t rows = static_cast<uint32_t>((images.size() + columns - 1) / columns);
    const uint32_t sheetWidth = kMargin + columns * (kCellWidth + kMargin);
    std::vector<Picture> frames(images.size());
    uint32_t cellHeight = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        std::string error;
        const std::string& path = images[i].second;
        const std::unique_ptr<ByteSource> source = OpenFileSource(path, error);
        uint64_t tooHigh = 0;
        // The target holds references to cellHeight and tooHigh, so reading changes both. tooHigh
        // starts at 0 for each image, while cellHeight carries over.
        PictureTarget target(frames[i], rows, cellHeight, tooHigh);
        ImageInfo info;
        const bool read = source && ReadFrame(*source, ReadRequest{}, target, info, error);
        if (!read && tooHigh)
            return Fail(kBadInput, path,
                        "with this image the sheet would be " + SizeText(sheetWidth, tooHigh) +
                            " pixels; it can be at most " + std::to_string(kMaxSide) +
                            " high (fewer images, or more --columns)");
        if (!read) return Fail(kBadInput, path, error);
    }
    // The cast loses nothing: the target that last raised cellHeight had already checked this
    // height against kMaxSide.
    Canvas canvas{sheetWidth, static_cast<uint32_t>(SheetHeight(rows, cellHeight)), {}};
    try {
        canvas.pixels.assign(static_cast<size_t>(canvas.width) * canvas.height, kBackground);
    } catch (const std::bad_alloc&) {
        return Fail(kBadInput, out, NoMemoryFor(canvas.width, canvas.height));
    }
    for (size_t i = 0; i < images.size(); ++i) {
        // With three columns, image 4 lands in column 1 of row 1: left is 12 + 332 = 344 and, for
        // 180-pixel cells, top is 12 + 222 = 234.
        const uint32_t left = kMargin + static_cast<uint32_t>(i % columns) * (kCellWidth + kMargin);
        const uint32_t top = kMargin + static_cast<uint32_t>(i / columns) * (cellHeight + kCaption + kMargin);
        Place(canvas, frames[i], FactorFor(frames[i].width), left, top);
        const std::string& label = images[i].first.empty() ? images[i].second : images[i].first;
        // The 6 pixels of gap and the caption bitmap's height together make up kCaption, so the
        // text ends before the margin of the next row.
        Label(canvas, label, left, top + cellHeight + 6, kCellWidth);
    }
    return WriteOutputFile(out, [&canvas](ByteSink& sink, std::string& error) {
        return WritePng8Rgb(sink, canvas.width, canvas.height, canvas.pixels.data(), WriteOptions{}, error);
    });
}

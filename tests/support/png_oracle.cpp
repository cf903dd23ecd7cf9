/*
 * Has libpng decode a PNG held in memory, then turns its rows into the two forms tests compare:
 * 16-bit RGBA pixels, or one clamped id a pixel. Both go through ReadAll, which applies libpng's
 * transforms and leaves the size, channels and depth after them in Rows. A png_error during the
 * read ends it with false, and the caller's outputs are then left untouched.
 */
#include "png_oracle.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace {

struct Memory {
    const std::vector<uint8_t>* file;
    size_t at = 0;
};

void ReadMemory(png_structp png, png_bytep out, size_t n) {
    auto* m = static_cast<Memory*>(png_get_io_ptr(png));
    // png_error doesn't return: it jumps to the setjmp in ReadAll, so a truncated file ends as a
    // refusal and memcpy never runs.
    if (m->at + n > m->file->size()) png_error(png, "past the end");
    std::memcpy(out, m->file->data() + m->at, n);
    m->at += n;
}

struct Rows {
    uint32_t width = 0, height = 0;
    unsigned channels = 0, depth = 0;
    std::vector<std::vector<uint8_t>> rows;
};

// The whole image through png_read_png with the given transforms.
bool ReadAll(const std::vector<uint8_t>& file, int transforms, bool oneChannel, Rows& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Memory memory{&file};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, 65535, 65535);
    png_set_read_fn(png, &memory, ReadMemory);
    png_read_info(png, info);
    // Checked on the type stored in the file, so palette and grey with alpha are refused before
    // any transform.
    if (oneChannel && png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY) png_error(png, "not grey");
    png_set_interlace_handling(png);
    if (transforms) {
        png_set_expand(png);
        png_set_gray_to_rgb(png);
    } else {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // Has to follow the transforms and come before the getters, which then describe the rows as
    // delivered, not as stored.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.channels = png_get_channels(png, info);
    out.depth = png_get_bit_depth(png, info);
    out.rows.assign(out.height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    std::vector<png_bytep> pointers;
    for (auto& row : out.rows) pointers.push_back(row.data());
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

unsigned Sample(const Rows& r, uint32_t y, size_t i) {
    const uint8_t* row = r.rows[y].data();
    // i counts samples, not bytes. 16-bit samples lie high byte first; multiplying by 257 maps 255
    // to 65535 and 0x80 to 0x8080.
    return r.depth == 16 ? unsigned{row[2 * i]} << 8 | row[2 * i + 1] : row[i] * 257u;
}

}  // namespace

bool LibpngReadPng(const std::vector<uint8_t>& file, uint32_t& width, uint32_t& height,
                   std::vector<BMM_Color_64>& pixels) {
    Rows r;
    if (!ReadAll(file, 1, false, r)) return false;
    width = r.width, height = r.height;
    pixels.assign(size_t{width} * height, {});
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t{x} * r.channels;
            BMM_Color_64& p = pixels[size_t{y} * width + x];
            p = {static_cast<uint16_t>(Sample(r, y, i)), static_cast<uint16_t>(Sample(r, y, i + 1)),
                 static_cast<uint16_t>(Sample(r, y, i + 2)),
                 static_cast<uint16_t>(r.channels == 4 ? Sample(r, y, i + 3) : 65535)};
        }
    return true;
}

bool LibpngReadPngIds(const std::vector<uint8_t>& file, unsigned highest, uint32_t& width, uint32_t& height,
                      std::vector<uint16_t>& ids) {
    Rows r;
    if (!ReadAll(file, 0, true, r)) return false;
    width = r.width, height = r.height;
    ids.assign(size_t{width} * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Ids aren't scaled by 257: an 8-bit 7 stays 7, and with highest 255 a 16-bit 300
            // becomes 255.
            const unsigned v = r.depth == 16 ? Sample(r, y, x) : r.rows[y][x];
            ids[size_t{y} * width + x] = static_cast<uint16_t>(std::min(v, highest));
        }
    return true;
}

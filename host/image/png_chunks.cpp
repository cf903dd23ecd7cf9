// The layout of a PNG file, checked whole before its image data is inflated.
#include "png_chunks.h"

#include "image_files.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

// Exactly four bytes are compared, as a stored type has no terminating zero.
bool IsType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bit 5 of the first letter clear (upper case): a reader that does not know the chunk cannot read the image.
bool IsCritical(const uint8_t* type) { return (type[0] & 0x20) == 0; }

bool Truncated(std::string& error, const std::string& what) { return Fail(error, TruncatedText("PNG", what)); }

bool Unreadable(std::string& error) { return Fail(error, kCannotReadText); }

// Checks the CRC over the chunk at `at` (type and data) against the one stored after it; when data is
// given, the chunk's data (at most a few hundred bytes) is copied there too.
bool ChunkIntact(FileWindow& file, uint64_t at, uint32_t length, const uint8_t* type, uint8_t* data,
                 std::string& error) {
    // The checksum covers type and data but not the length field. libdeflate continues from the
    // value passed in, so the data can be added in pieces.
    uint32_t crc = libdeflate_crc32(0, type, 4);
    for (uint32_t done = 0; done < length;) {
        size_t n = length - done;
        // Span may give fewer bytes than asked when the chunk crosses the end of the window; n
        // then holds the real count and the loop asks for the rest.
        const uint8_t* bytes = file.Span(at + 8 + done, n);
        if (!bytes) return Unreadable(error);
        crc = libdeflate_crc32(crc, bytes, n);
        // The caller's buffer must hold length bytes, so callers compare the length with their
        // buffer before passing one.
        if (data) std::memcpy(data + done, bytes, n);
        done += static_cast<uint32_t>(n);
    }
    uint8_t stored[4];
    if (!file.Read(at + 8 + length, stored, 4)) return Unreadable(error);
    if (crc != BigEndian32(stored)) return PngDamaged(error, "the checksum of " + ChunkText(type) + " is wrong");
    return true;
}

// The length and type of the chunk at `at`, once the chunk is known to lie inside the file with room
// for its CRC, and its type and length are sound.
bool ReadChunkHead(FileWindow& file, uint64_t at, uint32_t& length, uint8_t* type, std::string& error) {
    const uint64_t size = file.Size();
    // Twelve bytes are the least a chunk takes: length, type and CRC, four each. Testing at > size
    // first keeps the unsigned subtraction from wrapping.
    if (at > size || size - at < 12) return Truncated(error, "the file ends before its IEND chunk");
    uint8_t head[8];
    if (!file.Read(at, head, 8)) return Unreadable(error);
    length = BigEndian32(head);
    std::memcpy(type, head + 4, 4);
    // The type is tested before the length, so bytes that are no chunk at all are reported by
    // their type and not by a meaningless length.
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3]))
        return PngDamaged(error, ChunkText(type) + " has a type that is not four letters");
    if (length > kMaxChunkLength)
        return PngDamaged(error,
                          ChunkText(type) + " claims " + std::to_string(length) + " bytes, more than a chunk may hold");
    // Written as a subtraction, which the check above keeps from wrapping. In a file of 100 bytes,
    // a chunk at 60 may hold up to 28 bytes of data.
    if (length > size - at - 12) return Truncated(error, ChunkText(type) + " runs past the end of the file");
    return true;
}

// Expects the 13 bytes of IHDR: width and height in four each, then depth, colour type,
// compression, filter and interlace method. The header is filled before it is checked, so its
// values count only when this returns true.
bool ParseHeader(const uint8_t* data, PngHeader& header, std::string& error) {
    header.width = BigEndian32(data);
    header.height = BigEndian32(data + 4);
    header.depth = data[8];
    header.colourType = data[9];
    const uint8_t depth = data[8];
    const char* allowed = nullptr;
    const char* kind = nullptr;
    // The names chosen here serve the depth message below; an unknown colour type leaves at once,
    // so allowed and kind are set whenever they are used.
    switch (data[9]) {
        case kGrey: kind = "grey", allowed = "1, 2, 4, 8 or 16"; break;
        case kRgb: kind = "RGB", allowed = "8 or 16"; break;
        case kPalette: kind = "palette", allowed = "1, 2, 4 or 8"; break;
        case kGreyAlpha: kind = "grey and alpha", allowed = "8 or 16"; break;
        case kRgba: kind = "RGBA", allowed = "8 or 16"; break;
        default: return PngDamaged(error, "colour type " + std::to_string(data[9]) + " does not exist");
    }
    // Depths below 8 exist only for grey and palette images, and a palette index never takes 16
    // bits: 4-bit RGB and 16-bit palette are both refused.
    const bool depthAllowed = data[9] == kGrey ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                              : data[9] == kPalette ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                                                    : depth == 8 || depth == 16;
    if (!depthAllowed)
        return PngDamaged(error, std::to_string(depth) + "-bit " + kind + ": a " + kind + " image has " + allowed +
                                     " bits per sample");
    if (data[10] != 0) return PngDamaged(error, "compression method " + std::to_string(data[10]) + " does not exist");
    if (data[11] != 0) return PngDamaged(error, "filter method " + std::to_string(data[11]) + " does not exist");
    if (data[12] > 1) return PngDamaged(error, "interlace method " + std::to_string(data[12]) + " does not exist");
    header.interlaced = data[12] == 1;
    // Zero sides are refused here, so later code can count on at least one pixel.
    if (header.width == 0 || header.height == 0) {
        error = "the image has no pixels (" + SizeText(header.width, header.height) + ")";
        return false;
    }
    if (header.width > kMaxImageSide || header.height > kMaxImageSide)
        return Fail(error, TooLargeText(header.width, header.height, kMaxImageSide));

    return true;
}

bool ParsePalette(const uint8_t* data, uint32_t length, PngLayout& layout, std::string& error) {
    // This test must stay first: ReadPngLayout passes null data for a palette too long for its
    // buffer and relies on being refused here. 768 bytes give 256 colours; 10 bytes are refused as
    // no multiple of 3.
    if (length == 0 || length % 3 != 0 || length > 3 * 256)
        return PngDamaged(error, "the palette PLTE holds " + std::to_string(length) +
                                     " bytes, not 3 for each of 1 to 256 colours");
    // A grey image has no use for a palette: it is ignored there, as other readers do.
    if (layout.header.colourType == kGrey || layout.header.colourType == kGreyAlpha) return true;
    layout.paletteSize = length / 3;
    for (unsigned i = 0; i < layout.paletteSize; ++i) {
        std::memcpy(layout.palette[i], data + 3 * i, 3);
        // Every colour starts opaque; ParseTransparency later overwrites the alpha of just the
        // entries it covers.
        layout.palette[i][3] = 255;
    }
    return true;
}

// Data may be null when length is over 256. Each path compares the length before it reads: a
// palette has at most 256 entries, and the other types take exactly 2 or 6 bytes.
bool ParseTransparency(const uint8_t* data, uint32_t length, bool sawPalette, PngLayout& layout, std::string& error) {
    const uint8_t colourType = layout.header.colourType;
    if (colourType == kGreyAlpha || colourType == kRgba)
        return PngDamaged(error, "a transparency chunk tRNS in an image with an alpha channel");
    if (colourType == kPalette) {
        if (!sawPalette) return PngDamaged(error, "the transparency chunk tRNS comes before the palette PLTE");
        if (length > layout.paletteSize)
            return PngDamaged(error, "the transparency chunk tRNS holds " + std::to_string(length) +
                                         " values, more than the palette's " + std::to_string(layout.paletteSize) +
                                         " colours");
        // tRNS may be shorter than the palette. With 16 colours and 3 values, entries 0 to 2 take
        // their alpha from it and 3 to 15 stay at 255.
        for (uint32_t i = 0; i < length; ++i) layout.palette[i][3] = data[i];
        layout.paletteAlphas = length;
        return true;
    }
    // One 16-bit sample for grey, three for RGB, whatever the image's depth; the loop below thus
    // fills one or three entries of transparent.
    const uint32_t expected = colourType == kGrey ? 2 : 6;
    if (length != expected)
        return PngDamaged(error, "the transparency chunk tRNS holds " + std::to_string(length) + " bytes, not " +
                                     std::to_string(expected));
    for (uint32_t i = 0; i < expected / 2; ++i) layout.transparent[i] = BigEndian16(data + 2 * i);
    layout.transparentColour = true;
    return true;
}

}  // namespace

std::string ChunkText(const uint8_t* type) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "chunk \"";
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = type[i];
        // The quote and the backslash are escaped too, so an escape cannot be confused with the
        // type's own characters. A newline, 0x0A, becomes \x0a: its high half picks digit 0, its
        // low half digit a.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text + "\"";
}

// Serves the bytes from the window when offset lies in it, otherwise refills the window to start
// at offset. The pointer goes into the buffer, which the next refill overwrites.
const uint8_t* FileWindow::Span(uint64_t offset, size_t& n) {
    const uint64_t size = source_.Size();
    if (offset >= size || n == 0) return nullptr;
    // An empty buffer contains no offset, so the first call and the one after a failed read both
    // load the window.
    if (offset < start_ || offset >= start_ + buffer_.size()) {
        // Whatever the window held before is not needed again: reads go forward.
        const size_t fill = static_cast<size_t>(std::min<uint64_t>(std::max(capacity_, n), size - offset));
        try {
            buffer_.resize(fill);
        } catch (const std::bad_alloc&) {
            // A failed resize leaves the buffer and start_ as they were, so the old window still
            // matches its offset.
            return nullptr;
        }
        start_ = offset;
        if (!source_.ReadAt(offset, buffer_.data(), fill)) {
            // The buffer may be partly overwritten after a failed read; emptying it keeps later
            // calls from serving those bytes.
            buffer_.clear();
            return nullptr;
        }
    }
    const size_t at = static_cast<size_t>(offset - start_);
    // Cuts the answer at the window's end: with bytes 0 to 63 loaded, a request for 8 at offset 60
    // gets 4.
    n = std::min(n, buffer_.size() - at);
    return buffer_.data() + at;
}

// Joins as many spans as it takes, so a field may lie across two windows. A false return may leave
// out partly filled; n of 0 succeeds without reading.
bool FileWindow::Read(uint64_t offset, void* out, size_t n) {
    auto* to = static_cast<uint8_t*>(out);
    while (n > 0) {
        size_t got = n;
        const uint8_t* bytes = Span(offset, got);
        if (!bytes) return false;
        std::memcpy(to, bytes, got);
        to += got;
        offset += got;
        n -= got;
    }
    return true;
}

unsigned PngHeader::Channels() const {
    // Multiplied by the depth this gives the bits per pixel, 64 for 16-bit RGBA. ParseHeader lets
    // no unknown colour type through to the default.
    switch (colourType) {
        case kRgb: return 3;
        case kGreyAlpha: return 2;
        case kRgba: return 4;
        default: return 1;  // grey, or a palette index
    }
}

int PngPasses(const PngHeader& header, PngPass (&passes)[7]) {
    // Each entry is the first column, first row, column step and row step of one Adam7 pass.
    static constexpr uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    if (!header.interlaced) {
        // Only the first entry is filled here, so callers must stop at the returned count.
        passes[0] = {0, 0, 1, 1, header.width, header.height};
        return 1;
    }
    for (int p = 0; p < 7; ++p) {
        const uint32_t x0 = kAdam7[p][0], y0 = kAdam7[p][1], dx = kAdam7[p][2], dy = kAdam7[p][3];
        // Rounds up the columns left from x0 on, divided by the step. For width 10, the pass with
        // x0 2 and dx 4 has (10 - 2 + 3) / 4 = 2 columns, at 2 and 6. The comparison keeps a
        // narrow image from wrapping below zero.
        const uint32_t width = header.width > x0 ? (header.width - x0 + dx - 1) / dx : 0;
        const uint32_t height = header.height > y0 ? (header.height - y0 + dy - 1) / dy : 0;
        // A pass without columns has no rows either: no filter bytes are stored for it.
        passes[p] = {x0, y0, dx, dy, height ? width : 0, width ? height : 0};
    }
    return 7;
}

// An 8-bit RGB image of 10 by 2 pixels without interlacing takes (30 + 1) * 2 = 62 bytes, the 1
// being each row's filter byte.
uint64_t PngImageDataBytes(const PngHeader& header) {
    PngPass passes[7];
    const int count = PngPasses(header, passes);
    uint64_t bytes = 0;
    for (int p = 0; p < count; ++p)
        if (passes[p].width) bytes += (header.RowBytes(passes[p].width) + 1) * passes[p].height;
    return bytes;
}

namespace {

// Chunk headers are read through a window this large: a 4K frame in 8 KiB IDAT chunks is walked in
// some thirty reads instead of hundreds, and large chunks cost one read a header.
constexpr size_t kScanWindow = 1024 * 1024;

// Shared by ReadPngHeader and ReadPngLayout, so both accept and refuse the same headers.
bool ReadHeader(FileWindow& file, PngHeader& header, std::string& error) {
    uint8_t signature[8];
    if (file.Size() < 8 || !file.Read(0, signature, 8) || std::memcmp(signature, kPngSignature, 8) != 0) {
        error = "not a PNG file";
        return false;
    }
    uint32_t length;
    uint8_t type[4];
    if (!ReadChunkHead(file, 8, length, type, error)) return false;
    if (!IsType(type, "IHDR")) return PngDamaged(error, "no image header: the file starts with " + ChunkText(type));
    // The length must be known to be 13 before ChunkIntact copies that many bytes into data.
    if (length != 13)
        return PngDamaged(error, "the image header IHDR holds " + std::to_string(length) + " bytes, not 13");
    uint8_t data[13];
    // The checksum comes first, so a damaged header is reported as such and its fields are never
    // interpreted.
    return ChunkIntact(file, 8, length, type, data, error) && ParseHeader(data, header, error);
}

}  // namespace

bool ReadPngHeader(const ByteSource& source, PngHeader& header, std::string& error) {
    // Signature and IHDR chunk take 8 + 25 = 33 bytes, so a window of 64 gets them in one read.
    FileWindow file(source, 64);
    return ReadHeader(file, header, error);
}

bool ReadPngLayout(const ByteSource& source, PngLayout& layout, std::string& error) {
    // Starts from defaults, so nothing from an earlier use of layout survives. After a false
    // return it may be partly filled.
    layout = PngLayout{};
    FileWindow file(source, kScanWindow);
    if (!ReadHeader(file, layout.header, error)) return false;
    bool sawPalette = false, sawTransparency = false, sawData = false, dataEnded = false;
    uint8_t afterData[4] = {};  // the first chunk after the IDAT chunks
    // Starts right behind the signature and the IHDR chunk, at offset 33; ReadHeader has made sure
    // that IHDR holds 13 bytes.
    for (uint64_t at = 8 + 12 + 13;;) {
        uint32_t length;
        uint8_t type[4];
        if (!ReadChunkHead(file, at, length, type, error)) return false;
        const bool isData = IsType(type, "IDAT");
        if (isData) {
            if (layout.header.colourType == kPalette && !sawPalette)
                return PngDamaged(error, "a palette image without its palette PLTE before the image data");
            // dataEnded is set by the first other chunk after image data, so a later IDAT proves a
            // gap; afterData names the chunk that caused it.
            if (dataEnded)
                return PngDamaged(error, "the IDAT chunks are not consecutive: " + ChunkText(afterData) +
                                             " comes between them");
            if (!sawData) layout.firstIdat = at;
            sawData = true;
            // Only the length is counted; the data is passed over unread, and its checksum is left
            // to IdatReader.
            layout.idatBytes += length;
        } else if (IsType(type, "IHDR")) {
            return PngDamaged(error, "a second image header IHDR");
        } else if (IsType(type, "PLTE")) {
            if (sawPalette) return PngDamaged(error, "a second palette PLTE");
            if (sawData) return PngDamaged(error, "the palette PLTE comes after the image data");
            uint8_t data[3 * 256];
            // Longer data would overrun the buffer, so ParsePalette gets null and refuses the
            // length before reading anything.
            if (length > sizeof data) return ParsePalette(nullptr, length, layout, error);  // refused by its length
            if (!ChunkIntact(file, at, length, type, data, error) || !ParsePalette(data, length, layout, error))
                return false;
            // Set even for a grey image whose palette is ignored, so a second PLTE is refused
            // there as well.
            sawPalette = true;
        } else if (IsType(type, "tRNS")) {
            if (sawTransparency) return PngDamaged(error, "a second transparency chunk tRNS");
            if (sawData) return PngDamaged(error, "the transparency chunk tRNS comes after the image data");
            uint8_t data[256];
            if (length > sizeof data)  // refused by its length
                return ParseTransparency(nullptr, length, sawPalette, layout, error);
            if (!ChunkIntact(file, at, length, type, data, error) ||
                !ParseTransparency(data, length, sawPalette, layout, error))
                return false;
            sawTransparency = true;
        } else if (IsType(type, "IEND")) {
            if (!ChunkIntact(file, at, length, type, nullptr, error)) return false;
            if (!sawData) return PngDamaged(error, "no image data IDAT");
            // When IEND directly follows the image data, the break skips the code below that
            // normally records this offset.
            if (!dataEnded) layout.afterIdat = at;
            break;  // whatever follows IEND is not part of the image
        } else if (IsCritical(type)) {
            error = "unsupported PNG (" + ChunkText(type) + " is needed to read the image and is unknown)";
            return false;
        } else if (!ChunkIntact(file, at, length, type, nullptr, error)) {
            return false;
        }
        // Runs once, at the first chunk behind the image data; later chunks leave the recorded
        // offset and type alone.
        if (sawData && !isData && !dataEnded) {
            dataEnded = true;
            layout.afterIdat = at;
            std::memcpy(afterData, type, 4);
        }
        // Moves past length, type, data and CRC, at least 12 bytes, so the walk ends at IEND or
        // when ReadChunkHead finds no room for another chunk.
        at += uint64_t{length} + 12;
    }
    // The size comes from the header alone. The division below rounds down, so a file right at the
    // limit is let through and left for inflating to judge.
    const uint64_t needed = PngImageDataBytes(layout.header);
    // Less compressed data than deflate's greatest ratio allows cannot be the image: refused before
    // any memory is asked for.
    if (needed / kMaxDeflateRatio > layout.idatBytes)

        return Truncated(error, std::to_string(layout.idatBytes) + " bytes of compressed image data cannot hold " +
                                    SizeText(layout.header.width, layout.header.height) + " pixels");
    return true;
}

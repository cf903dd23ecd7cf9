// PNG's chunk structure: the image header, the passes of its rows, and the check of a whole file's
// layout (every chunk's place, length and checksum) made before memory is asked for or a pixel decoded.
#pragma once

#include "bytes.h"
#include "file_io.h"
#include "texts.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A PNG that breaks the format's rules: "damaged PNG (WHAT)" as the error, and false.
inline bool PngDamaged(std::string& error, const std::string& what) { return Fail(error, DamagedText("PNG", what)); }


// `chunk "IDAT"`, with any byte that is not a printable character written as \xHH, so that a damaged
// type cannot break a message's line.
std::string ChunkText(const uint8_t* type);

// A file read in order through a window of it: the many small reads of chunk headers and checksums
// cost one read of the file per window (a read is a system call, and a PNG may have thousands of chunks).
class FileWindow {
public:
    FileWindow(const ByteSource& source, size_t capacity) : source_(source), capacity_(capacity) {}
    uint64_t Size() const { return source_.Size(); }
    // The bytes at offset, as many as the window holds up to n (n is set to that, at least 1), valid
    // until the next call; null when they cannot be read.
    const uint8_t* Span(uint64_t offset, size_t& n);
    // Exactly n bytes at offset.
    bool Read(uint64_t offset, void* out, size_t n);

private:
    const ByteSource& source_;
    size_t capacity_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
};

enum PngColourType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

struct PngHeader {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0;
    uint8_t colourType = kGrey;
    bool interlaced = false;

    unsigned Channels() const;  // samples per stored pixel (a palette index is one)
    unsigned BitsPerPixel() const { return Channels() * depth; }
    // Bytes of a row of n pixels, without its filter byte.
    uint64_t RowBytes(uint32_t n) const { return (uint64_t{n} * BitsPerPixel() + 7) / 8; }
};

// The pixels of one pass: columns x0, x0 + dx, ... and rows y0, y0 + dy, ... (one pass of all
// pixels without interlacing, seven for Adam7; a pass may hold no pixels).
struct PngPass {
    uint32_t x0, y0, dx, dy;
    uint32_t width, height;
};
// The passes in file order; returns how many there are (1 or 7).
int PngPasses(const PngHeader& header, PngPass (&passes)[7]);
// Bytes of inflated data the whole image takes: every row of every pass with its filter byte.
uint64_t PngImageDataBytes(const PngHeader& header);

struct PngLayout {
    PngHeader header;
    unsigned paletteSize = 0;
    uint8_t palette[256][4] = {};  // RGBA; alpha from tRNS, 255 without
    unsigned paletteAlphas = 0;    // entries tRNS gives
    bool transparentColour = false;
    uint16_t transparent[3] = {};  // tRNS of a grey or RGB image, as stored
    uint64_t firstIdat = 0;        // file offset of the first IDAT chunk (its length field)
    uint64_t idatBytes = 0;        // the data of every IDAT chunk together
    uint64_t afterIdat = 0;        // file offset of the first chunk after the IDAT chunks
};

// The signature and the image header alone, checked (for what can be decided from them first).
bool ReadPngHeader(const ByteSource& source, PngHeader& header, std::string& error);
// Walks every chunk up to IEND: the signature, IHDR first and valid, every chunk inside the file
// with a sound type and length, checksums of every chunk but the IDATs (checked as they are
// inflated), PLTE and tRNS as the format allows them, IDAT chunks consecutive, no unknown critical
// chunk, and enough compressed data for the image to be possible. Reads no IDAT data.
bool ReadPngLayout(const ByteSource& source, PngLayout& layout, std::string& error);

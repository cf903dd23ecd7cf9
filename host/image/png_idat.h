// The image data of a PNG: the zlib stream spread over its consecutive IDAT chunks, read from the file
// in windows and inflated once, every chunk's checksum and the stream's own checked on the way.
#pragma once

#include "png_chunks.h"

#include <zlib.h>

#include <vector>

class IdatReader {
public:
    // The layout must have been checked by ReadPngLayout (IDAT chunks consecutive, inside the file).
    IdatReader(const ByteSource& source, const PngLayout& layout);
    ~IdatReader();
    IdatReader(const IdatReader&) = delete;
    IdatReader& operator=(const IdatReader&) = delete;

    bool Start(std::string& error);
    // Exactly n bytes of inflated data; false with error when the data is damaged or ends first.
    bool Read(uint8_t* out, size_t n, std::string& error);
    // After the last row: the stream ends with a sound Adler-32 and nothing more inflated, and the
    // checksums of the IDAT chunks left are right.
    bool Finish(std::string& error);
    // After Finish: the file offset of the first chunk after the IDAT chunks.
    uint64_t RunEnd() const { return next_ + 4; }

private:
    enum class Refill { Done, NoMoreData, Failed };
    Refill NextInput(std::string& error);
    bool Inflated(int status, std::string& error);
    bool EndOfStream(std::string& error);

    FileWindow file_;
    uint64_t next_ = 0;       // file offset of the current chunk's next unread data byte
    uint64_t chunkLeft_ = 0;  // its data bytes not yet read
    uint8_t type_[4] = {'I', 'D', 'A', 'T'};
    uint32_t crc_ = 0;
    bool lastChunk_ = false;  // no IDAT chunk after the current one
    z_stream stream_{};
    bool started_ = false, ended_ = false;
};

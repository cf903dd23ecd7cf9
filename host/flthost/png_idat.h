// The image data of a PNG: the zlib stream spread over its consecutive IDAT chunks, read from the file
// in blocks and inflated on demand, every chunk's checksum and the stream's own checked on the way.
#pragma once

#include "png_chunks.h"

#include <zlib.h>

#include <vector>

class IdatReader {
public:
    // The layout must have been checked by ReadPngLayout.
    IdatReader(const ByteSource& source, const PngLayout& layout);
    ~IdatReader();
    IdatReader(const IdatReader&) = delete;
    IdatReader& operator=(const IdatReader&) = delete;

    bool Start(std::string& error);
    // Exactly n bytes of inflated data; false with error when the data is damaged or ends first.
    bool Read(uint8_t* out, size_t n, std::string& error);
    // After the last row: the stream ends here with a sound checksum, and the chunks left are intact.
    bool Finish(std::string& error);

private:
    enum class Refill { Done, NoMoreData, Failed };
    Refill NextInput(std::string& error);
    bool Inflated(int status, std::string& error);

    const ByteSource& source_;
    uint64_t next_ = 0;         // file offset of the current chunk's next unread data byte
    uint64_t chunkLeft_ = 0;    // its data bytes not yet read
    uint8_t type_[4] = {'I', 'D', 'A', 'T'};
    uLong crc_ = 0;
    bool lastChunk_ = false;    // no IDAT chunk after the current one
    std::vector<uint8_t> input_;
    z_stream stream_{};
    bool started_ = false, ended_ = false;
};

// The image data of a PNG: the zlib stream spread over its consecutive IDAT chunks, read from the file
// in blocks and inflated on demand, every chunk's checksum and the stream's own checked on the way.
#pragma once

#include "png_chunks.h"

#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>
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

    FileWindow file_;
    uint64_t next_ = 0;         // file offset of the current chunk's next unread data byte
    uint64_t chunkLeft_ = 0;    // its data bytes not yet read
    uint8_t type_[4] = {'I', 'D', 'A', 'T'};
    uLong crc_ = 0;
    bool lastChunk_ = false;    // no IDAT chunk after the current one
    z_stream stream_{};
    bool started_ = false, ended_ = false;
};

// The same data, inflated ahead on a thread of its own into a few blocks while the caller unfilters
// the rows before them (inflating is most of a decode); small images are read in the caller's thread.
// Faults come out in the order of the data, as they do without the thread.
class ImageDataStream {
public:
    ImageDataStream(const ByteSource& source, const PngLayout& layout);
    ~ImageDataStream();
    ImageDataStream(const ImageDataStream&) = delete;
    ImageDataStream& operator=(const ImageDataStream&) = delete;

    bool Start(std::string& error);
    bool Read(uint8_t* out, size_t n, std::string& error);
    bool Finish(std::string& error);

private:
    struct Block {
        std::vector<uint8_t> bytes;
        size_t size = 0;
    };
    void Produce();
    void Stop();

    IdatReader reader_;
    uint64_t total_;               // inflated bytes of the whole image
    bool ahead_ = false;           // a producer thread runs
    std::thread producer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block> blocks_;
    size_t produced_ = 0, consumed_ = 0;  // blocks, counted from the start
    size_t offset_ = 0;                   // into the block being consumed
    bool failed_ = false, finished_ = false, stop_ = false;
    std::string producerError_;
};

// The image data of a PNG: the zlib stream spread over its consecutive IDAT chunks, read from the file
// in windows and inflated once, every chunk's checksum and the stream's own checked on the way.
#pragma once

#include "png_chunks.h"

#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>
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
    uLong crc_ = 0;
    bool lastChunk_ = false;  // no IDAT chunk after the current one
    z_stream stream_{};
    bool started_ = false, ended_ = false;
};

// The same data, inflated ahead on a thread of its own into a ring of a few blocks while the caller
// unfilters the rows before them; small images, one thread asked for, or no thread to be had: read in
// the caller's thread. Faults come out in the order of the data, as they do without the thread.
class ImageDataStream {
public:
    ImageDataStream(const ByteSource& source, const PngLayout& layout, unsigned threads);
    ~ImageDataStream();
    ImageDataStream(const ImageDataStream&) = delete;
    ImageDataStream& operator=(const ImageDataStream&) = delete;

    bool Start(std::string& error);
    bool Read(uint8_t* out, size_t n, std::string& error);
    bool Finish(std::string& error);
    uint64_t RunEnd() const { return reader_.RunEnd(); }

private:
    struct Block {
        std::vector<uint8_t> bytes;
        size_t size = 0;
    };
    void Produce();
    void Stop();

    IdatReader reader_;
    uint64_t total_;  // inflated bytes of the whole image
    unsigned threads_;
    bool ahead_ = false;  // a producer thread runs
    std::thread producer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block> blocks_;
    size_t produced_ = 0, consumed_ = 0;  // blocks, counted from the start
    size_t offset_ = 0;                   // into the block being consumed
    bool failed_ = false, finished_ = false, stop_ = false;
    std::string producerError_;
};

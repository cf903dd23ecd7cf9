// Inflating the IDAT chunks in file order, one block of the file at a time.
#include "png_idat.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlock = 256 * 1024;
constexpr size_t kTrailer = 12;  // a chunk's CRC, then the next chunk's length and type

bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

}  // namespace

IdatReader::IdatReader(const ByteSource& source, const PngLayout& layout) : source_(source), next_(layout.firstIdat) {}

IdatReader::~IdatReader() {
    if (started_) inflateEnd(&stream_);
}

bool IdatReader::Start(std::string& error) {
    uint8_t head[8];
    if (!source_.ReadAt(next_, head, sizeof head)) return Fail(error, "cannot read the file");
    chunkLeft_ = BigEndian32(head);
    next_ += sizeof head;
    crc_ = crc32(0L, type_, 4);
    try {
        input_.resize(kBlock + kTrailer);
    } catch (const std::bad_alloc&) {
        return Fail(error, "not enough memory to read the image data");
    }
    if (inflateInit(&stream_) != Z_OK) return Fail(error, "not enough memory to read the image data");
    started_ = true;
    return true;
}

// The next block of data into the stream's input, across chunk boundaries, checking each chunk's CRC
// as its last byte is read; the read of a chunk's last block takes the next chunk's header with it.
IdatReader::Refill IdatReader::NextInput(std::string& error) {
    for (;;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, kBlock));
        if (want == 0 && lastChunk_) return Refill::NoMoreData;
        const bool chunkEnds = want == chunkLeft_;
        if (!source_.ReadAt(next_, input_.data(), want + (chunkEnds ? kTrailer : 0))) {
            error = "cannot read the file";
            return Refill::Failed;
        }
        crc_ = crc32(crc_, input_.data(), static_cast<uInt>(want));
        next_ += want;
        chunkLeft_ -= want;
        if (chunkEnds) {
            const uint8_t* trailer = input_.data() + want;
            if (crc_ != BigEndian32(trailer)) {
                error = "damaged PNG (the checksum of " + ChunkText(type_) + " is wrong)";
                return Refill::Failed;
            }
            // The layout check made sure that IDAT chunks are consecutive and followed by more chunks.
            lastChunk_ = std::memcmp(trailer + 8, type_, 4) != 0;
            if (!lastChunk_) {
                chunkLeft_ = BigEndian32(trailer + 4);
                next_ += kTrailer;
                crc_ = crc32(0L, type_, 4);
            }
        }
        if (want > 0) {
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(want);
            return Refill::Done;
        }
    }
}

bool IdatReader::Inflated(int status, std::string& error) {
    if (status == Z_OK || status == Z_BUF_ERROR) return true;  // a buffer error only asks for more input
    if (status == Z_STREAM_END) {
        ended_ = true;
        return true;
    }
    if (status == Z_NEED_DICT) return Fail(error, "damaged PNG (the compressed image data asks for a preset dictionary)");
    if (status == Z_MEM_ERROR) return Fail(error, "not enough memory to read the image data");
    if (stream_.msg && std::strcmp(stream_.msg, "incorrect data check") == 0)
        return Fail(error, "damaged PNG (the checksum of the compressed image data is wrong)");
    // zlib's own texts are short, fixed and on one line.
    return Fail(error, std::string("damaged PNG (the compressed image data is damaged: ") +
                           (stream_.msg ? stream_.msg : "unreadable") + ")");
}

bool IdatReader::Read(uint8_t* out, size_t n, std::string& error) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(n);
    while (stream_.avail_out > 0) {
        if (ended_) return Fail(error, "damaged or truncated PNG (the image data ends before the image does)");
        if (stream_.avail_in == 0) {
            const Refill refill = NextInput(error);
            if (refill == Refill::Failed) return false;
            if (refill == Refill::NoMoreData)
                return Fail(error, "damaged or truncated PNG (the image data ends before the image does)");
        }
        if (!Inflated(inflate(&stream_, Z_NO_FLUSH), error)) return false;
    }
    return true;
}

bool IdatReader::Finish(std::string& error) {
    while (!ended_) {
        if (stream_.avail_in == 0) {
            const Refill refill = NextInput(error);
            if (refill == Refill::Failed) return false;
            if (refill == Refill::NoMoreData)
                return Fail(error, "damaged or truncated PNG (the compressed image data stops before its end)");
        }
        uint8_t spare[64];
        stream_.next_out = spare;
        stream_.avail_out = sizeof spare;
        if (!Inflated(inflate(&stream_, Z_NO_FLUSH), error)) return false;
        if (stream_.avail_out != sizeof spare)
            return Fail(error, "damaged PNG (more image data than the image takes)");
    }
    // Bytes after the end of the stream are ignored, as other readers do; their chunks' checksums are not.
    for (;;) {
        stream_.avail_in = 0;
        const Refill refill = NextInput(error);
        if (refill == Refill::Failed) return false;
        if (refill == Refill::NoMoreData) return true;
    }
}

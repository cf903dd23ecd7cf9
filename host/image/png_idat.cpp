// Inflating the IDAT chunks in file order, one window of the file at a time, into the caller's rows.
#include "png_idat.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kWindow = size_t{1} << 20;  // of the file: the IDAT chunks are read in order, whole
constexpr size_t kTrailer = 12;              // a chunk's CRC, then the next chunk's length and type

constexpr char kNoMemory[] = "not enough memory to read the compressed image data";
constexpr char kEndsEarly[] = "the image data ends before the image does";

}  // namespace

IdatReader::IdatReader(const ByteSource& source, const PngLayout& layout)
    : file_(source, kWindow), next_(layout.firstIdat) {}

IdatReader::~IdatReader() {
    if (started_) inflateEnd(&stream_);
}

bool IdatReader::Start(std::string& error) {
    uint8_t head[8];
    if (!file_.Read(next_, head, sizeof head)) return Fail(error, kCannotReadText);
    chunkLeft_ = BigEndian32(head);
    next_ += sizeof head;
    crc_ = libdeflate_crc32(0, type_, 4);
    if (inflateInit(&stream_) != Z_OK) return Fail(error, kNoMemory);
    started_ = true;
    return true;
}

// The next stretch of data into the stream's input, straight from the file's window, across chunk
// boundaries (empty chunks skipped); each chunk's CRC is checked once all its data has been handed over.
IdatReader::Refill IdatReader::NextInput(std::string& error) {
    for (;;) {
        if (chunkLeft_ > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, kWindow));
            const uint8_t* data = file_.Span(next_, n);
            if (!data) {
                error = kCannotReadText;
                return Refill::Failed;
            }
            crc_ = libdeflate_crc32(crc_, data, n);
            next_ += n;
            chunkLeft_ -= n;
            stream_.next_in = const_cast<Bytef*>(data);
            stream_.avail_in = static_cast<uInt>(n);
            return Refill::Done;
        }
        if (lastChunk_) return Refill::NoMoreData;
        uint8_t trailer[kTrailer];
        if (!file_.Read(next_, trailer, kTrailer)) {
            error = kCannotReadText;
            return Refill::Failed;
        }
        if (crc_ != BigEndian32(trailer)) {
            PngDamaged(error, "the checksum of " + ChunkText(type_) + " is wrong");
            return Refill::Failed;
        }
        // The layout check made sure that IDAT chunks are consecutive and followed by more chunks.
        lastChunk_ = std::memcmp(trailer + 8, type_, 4) != 0;
        if (!lastChunk_) {
            chunkLeft_ = BigEndian32(trailer + 4);
            next_ += kTrailer;
            crc_ = libdeflate_crc32(0, type_, 4);
        }
    }
}

bool IdatReader::Inflated(int status, std::string& error) {
    if (status == Z_OK || status == Z_BUF_ERROR) return true;  // a buffer error only asks for more input
    if (status == Z_STREAM_END) {
        ended_ = true;
        return true;
    }
    if (status == Z_NEED_DICT) return PngDamaged(error, "the compressed image data needs a preset dictionary");
    if (status == Z_MEM_ERROR) return Fail(error, kNoMemory);
    if (stream_.msg && std::strcmp(stream_.msg, "incorrect data check") == 0)
        return PngDamaged(error, "the checksum of the compressed image data is wrong");
    return PngDamaged(error, "the compressed image data is damaged");
}

bool IdatReader::Read(uint8_t* out, size_t n, std::string& error) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(n);
    while (stream_.avail_out > 0) {
        if (ended_) return PngDamaged(error, kEndsEarly);
        if (stream_.avail_in == 0) {
            const Refill refill = NextInput(error);
            if (refill == Refill::Failed) return false;
            if (refill == Refill::NoMoreData) return PngDamaged(error, kEndsEarly);
        }
        if (!Inflated(inflate(&stream_, Z_NO_FLUSH), error)) return false;
    }
    return true;
}

// The rest of the stream after the last row: it must end without another inflated byte. When the
// last row took every byte of the data, the stream stops short of its end: the image data ends early.
bool IdatReader::EndOfStream(std::string& error) {
    bool first = true, none = false;  // none: no byte of the data left to give
    while (!ended_) {
        if (stream_.avail_in == 0 && !none) {
            const Refill refill = NextInput(error);
            if (refill == Refill::Failed) return false;
            none = refill == Refill::NoMoreData;
        }
        uint8_t spare[64];
        stream_.next_out = spare;
        stream_.avail_out = sizeof spare;
        if (!Inflated(inflate(&stream_, Z_NO_FLUSH), error)) return false;
        if (stream_.avail_out != sizeof spare) return PngDamaged(error, "more image data than the image takes");
        if (none && !ended_) return PngDamaged(error, first ? kEndsEarly : "the compressed image data does not end");
        first = false;
    }
    return true;
}

bool IdatReader::Finish(std::string& error) {
    if (!ended_ && !EndOfStream(error)) return false;
    // Bytes after the end of the stream hold no pixel and are let be; their chunks' checksums are not.
    for (;;) {
        stream_.avail_in = 0;
        const Refill refill = NextInput(error);
        if (refill == Refill::Failed) return false;
        if (refill == Refill::NoMoreData) return true;
    }
}

/*
 * Inflates the compressed image data only to verify it: the output is counted and then
 * overwritten. CheckPngStream walks the IDAT chunks and feeds an Inflater until the zlib stream
 * ends. PngStreamCheck runs that at once or as a pool task, and Passed drops the task before
 * reading the result it writes.
 */
#include "png_stream.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr char kNoMemory[] = "not enough memory to check the compressed image data";

const char* ZlibFault(int ret, const z_stream& stream) {
    if (ret == Z_NEED_DICT) return "the compressed image data needs a preset dictionary";
    // Null stands for lack of memory, which is no damage; Feed then reports kNoMemory.
    if (ret == Z_MEM_ERROR) return nullptr;
    if (stream.msg && std::string(stream.msg).find("incorrect data check") != std::string::npos)
        return "the checksum of the compressed image data is wrong";
    return "the compressed image data is damaged";
}

class Inflater {
public:
    Inflater() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool Ready() const { return ready_; }

    // Feeds n bytes; false with error on damage. ended_ once the stream's end is reached.
    bool Feed(const uint8_t* in, size_t n, uint64_t needed, std::string& error) {
        stream_.next_in = const_cast<Bytef*>(in);
        stream_.avail_in = static_cast<uInt>(n);
        do {
            stream_.next_out = scratch_;
            stream_.avail_out = sizeof scratch_;
            const int ret = inflate(&stream_, Z_NO_FLUSH);
            produced_ += sizeof scratch_ - stream_.avail_out;
            // Tested after each round, so inflating stops at most one 64 KiB scratch buffer past
            // needed.
            if (produced_ > needed) return PngDamaged(error, "more image data than the image takes");
            if (ret == Z_STREAM_END) {
                ended_ = true;
                if (produced_ < needed) return PngDamaged(error, "the image data ends before the image does");
                return true;
            }
            if (ret != Z_OK && ret != Z_BUF_ERROR) {
                const char* what = ZlibFault(ret, stream_);
                return Fail(error, what ? DamagedText("PNG", what) : kNoMemory);
            }
        } while (stream_.avail_in > 0 || stream_.avail_out == 0);
        return true;
    }
    bool Ended() const { return ended_; }

private:
    z_stream stream_{};
    bool ready_ = false, ended_ = false;
    uint64_t produced_ = 0;
    uint8_t scratch_[64 * 1024];
};

}  // namespace

bool CheckPngStream(const ByteSource& source, const PngLayout& layout, std::string& error) {
    std::unique_ptr<Inflater> inflater(new (std::nothrow) Inflater);
    if (!inflater || !inflater->Ready()) return Fail(error, kNoMemory);
    const uint64_t needed = PngImageDataBytes(layout.header);
    FileWindow file(source, 256 * 1024);
    for (uint64_t at = layout.firstIdat; !inflater->Ended();) {
        uint8_t head[8];
        if (!file.Read(at, head, sizeof head)) return PngDamaged(error, "the compressed image data does not end");
        if (std::string(reinterpret_cast<const char*>(head + 4), 4) != "IDAT")
            return PngDamaged(error, "the compressed image data does not end");
        const uint32_t length = BigEndian32(head);
        for (uint64_t done = 0; done < length && !inflater->Ended();) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, 256 * 1024));
            const uint8_t* bytes = file.Span(at + 8 + done, n);
            if (!bytes) return Fail(error, kCannotReadText);

            if (!inflater->Feed(bytes, n, needed, error)) return false;
            done += n;
        }
        // Besides its data a chunk has 4 bytes each of length, type and CRC: one at 41 with 8192
        // bytes of data is followed by one at 8245.
        at += uint64_t{length} + 12;
    }
    return true;
}

PngStreamCheck::PngStreamCheck(const ByteSource& source, const PngLayout& layout, unsigned threads) {
    constexpr uint64_t kBeside = 4 << 20;  // inflated bytes from which running beside pays for itself
    if (threads == 1 || PngImageDataBytes(layout.header) < kBeside) {
        ok_ = CheckPngStream(source, layout, error_);
        return;
    }
    try {
        // The task holds this object's address and references to source and layout, so all three
        // must stay in place until it is done.
        task_ = std::make_unique<PoolTask>(TaskPool::Shared(),
                                           [this, &source, &layout] { ok_ = CheckPngStream(source, layout, error_); });
    } catch (const std::bad_alloc&) {
        ok_ = CheckPngStream(source, layout, error_);
    }
}

// Resetting here ends the task while ok_ and error_ still exist, whatever order the members are
// destroyed in.
PngStreamCheck::~PngStreamCheck() { task_.reset(); }

bool PngStreamCheck::Passed(std::string& error) {
    task_.reset();
    if (!ok_) error = error_;
    return ok_;
}

// OpenEXR's C core over the module's bytes: a reading context over a file held in memory and a writing
// context over a sink, and one chunk of a scanline part decoded or encoded at a time, so that the
// chunks of a frame go through the process's task pool on every core.
#pragma once

#include "exr_kept.h"
#include "file_io.h"

#include <OpenEXR/openexr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Coding pipelines kept from one chunk to the next, each on one thread at a time: their buffers are
// taken once per thread rather than once per chunk (fresh pages fault in, every chunk).
template <class Pipeline>
class ExrPipelines {
public:
    // A pipeline; fresh tells whether it was never used.
    std::unique_ptr<Pipeline> Take(bool& fresh) {
        std::lock_guard<std::mutex> hold(mutex_);
        fresh = spare_.empty();
        if (fresh) return std::make_unique<Pipeline>();
        std::unique_ptr<Pipeline> p = std::move(spare_.back());
        spare_.pop_back();
        return p;
    }
    void Give(std::unique_ptr<Pipeline> p) {
        std::lock_guard<std::mutex> hold(mutex_);
        spare_.push_back(std::move(p));
    }
    std::vector<std::unique_ptr<Pipeline>> TakeAll() { return std::move(spare_); }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Pipeline>> spare_;
};

// One channel's rows of a chunk in the caller's memory, in the channel's own pixel type: samples
// side by side, rows lineBytes apart. Null: the channel is not decoded.
struct ExrChunkChannel {
    uint8_t* rows = nullptr;
    size_t lineBytes = 0;
};

class ExrCoreInput;

// A chunk as the file lays it out once inflated: each line holds every channel's samples in turn, in
// the core's channel order. It holds its decoder's buffers, which it gives back when dropped.
class ExrRawChunk {
public:
    ExrRawChunk() = default;
    ~ExrRawChunk();
    ExrRawChunk(const ExrRawChunk&) = delete;
    ExrRawChunk& operator=(const ExrRawChunk&) = delete;
    uint8_t* data = nullptr;
    size_t size = 0, lineBytes = 0;
    std::vector<size_t> offsets;  // of each channel's samples within a line

private:
    friend class ExrCoreInput;
    const ExrCoreInput* from_ = nullptr;
    std::unique_ptr<exr_decode_pipeline_t> pipeline_;
};

// A reading context over bytes that outlive it; chunks may be decoded from any thread at once.
class ExrCoreInput {
public:
    ExrCoreInput() = default;
    ~ExrCoreInput();
    ExrCoreInput(const ExrCoreInput&) = delete;
    ExrCoreInput& operator=(const ExrCoreInput&) = delete;
    bool Open(const uint8_t* data, size_t size, std::string& error);
    exr_const_context_t Context() const { return context_; }
    // The part's channels, in the order the core codes them.
    std::vector<std::string> ChannelNames() const;
    // Chunk index's rows into to[c] for the part's channel c (in the core's order).
    bool Decode(int index, const ExrChunkChannel* to, std::string& error) const;
    // Chunk index inflated, as stored.
    bool DecodeRaw(int index, ExrRawChunk& out, std::string& error) const;

private:
    friend class ExrRawChunk;
    static int64_t ReadAt(exr_const_context_t, void* self, void* buffer, uint64_t size, uint64_t offset,
                          exr_stream_error_func_ptr_t);
    static int64_t SizeOf(exr_const_context_t, void* self);
    // A pipeline for chunk index, its channels pointed at to (nowhere when null) and its routines
    // chosen, with the chunk's info; null, with the error, where the file or the core refuses.
    std::unique_ptr<exr_decode_pipeline_t> Prepare(int index, const ExrChunkChannel* to, exr_chunk_info_t& chunk,
                                                   std::string& error) const;
    struct Bytes {
        const uint8_t* data;
        size_t size;
    };
    Bytes bytes_{};
    exr_context_t context_ = nullptr;
    mutable ExrPipelines<exr_decode_pipeline_t> pipelines_;
};

// A writing context over a sink: the first part of `from`, every attribute as it is, written again
// chunk by chunk. The header reaches the sink only once it is whole, so a header the core cannot
// write leaves the sink untouched.
class ExrCoreOutput {
public:
    explicit ExrCoreOutput(ByteSink& sink) : sink_(sink) {}
    ~ExrCoreOutput();
    ExrCoreOutput(const ExrCoreOutput&) = delete;
    ExrCoreOutput& operator=(const ExrCoreOutput&) = delete;
    // zipLevel: zlib's level for the chunks encoded again (ZIP, ZIPS).
    bool Start(const ExrCoreInput& from, int zipLevel, std::string& error);
    // Chunk index encoded from from[c], its bytes into packed; any thread, any order.
    bool Encode(int index, const ExrChunkChannel* from, ExrBytes& packed, std::string& error) const;
    // Chunk index encoded from a chunk laid out as stored (ExrRawChunk's data).
    bool EncodeRaw(int index, uint8_t* raw, size_t size, ExrBytes& packed, std::string& error) const;
    // Chunk index's stored bytes, in order from the first chunk to the last, on one thread.
    bool Put(int index, const uint8_t* data, size_t size, std::string& error);
    // The offset table in place and every write through: true when the file is whole.
    bool Finish(std::string& error);
    // True once a write reached the sink (a failure then leaves a partial file to be thrown away).
    bool Wrote() const { return flushed_ > 0; }

private:
    static int64_t WriteAt(exr_const_context_t, void* self, const void* buffer, uint64_t size, uint64_t offset,
                           exr_stream_error_func_ptr_t);
    bool Store(const uint8_t* data, uint64_t size, uint64_t offset);
    bool Flush();
    bool Run(int index, const ExrChunkChannel* from, uint8_t* raw, size_t size, ExrBytes& packed,
             std::string& error) const;

    ByteSink& sink_;
    exr_context_t context_ = nullptr;
    bool holding_ = true, failed_ = false;
    ExrBytes held_;              // bytes from flushed_ to end_, not in the sink yet
    uint64_t end_ = 0, flushed_ = 0;
    int32_t chunks_ = 0, put_ = 0;
    mutable ExrPipelines<exr_encode_pipeline_t> pipelines_;
};

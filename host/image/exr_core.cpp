#include "exr_core.h"

#include "block_cache.h"
#include "texts.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The core reports through our results; its own printing would reach the user unfiltered.
void Quiet(exr_const_context_t, exr_result_t, const char*) {}

std::string CoreText(exr_result_t rv) { return ExrLibraryText(exr_get_default_error_message(rv)); }

bool Failed(exr_result_t rv, const char* what, std::string& error) {
    if (rv == EXR_ERR_SUCCESS) return false;
    error = std::string(what) + CoreText(rv);
    return true;
}

// The first line of chunk index.
bool ChunkFirstLine(exr_const_context_t context, int index, int& y, std::string& error) {
    exr_attr_box2i_t window;
    int32_t lines = 1;
    if (Failed(exr_get_data_window(context, 0, &window), "damaged OpenEXR file: ", error) ||
        Failed(exr_get_scanlines_per_chunk(context, 0, &lines), "damaged OpenEXR file: ", error))
        return false;
    y = window.min.y + index * lines;
    return true;
}

void Point(exr_coding_channel_info_t& c, const ExrChunkChannel& to) {
    c.decode_to_ptr = to.rows;
    c.user_pixel_stride = c.bytes_per_element;
    c.user_line_stride = static_cast<int32_t>(to.lineBytes);
    c.user_bytes_per_element = c.bytes_per_element;
    c.user_data_type = c.data_type;
}

uint64_t PackedBytes(const exr_encode_pipeline_t& encode) {
    uint64_t bytes = 0;
    for (int c = 0; c < encode.channel_count; ++c) {
        const exr_coding_channel_info_t& ch = encode.channels[c];
        bytes += uint64_t(ch.width) * uint64_t(ch.height) * uint64_t(ch.bytes_per_element);
    }
    return bytes;
}

// The chunk's lines as the file stores them, each channel's samples of a line in turn (the file's
// byte order is this machine's), packed here before the run: the core packs under its context's
// lock, which would let one thread pack at a time.
exr_result_t Pack(exr_encode_pipeline_t& encode) {
    const uint64_t bytes = PackedBytes(encode);
    if (bytes == 0) return EXR_ERR_INVALID_ARGUMENT;
    if (!encode.packed_buffer || encode.packed_alloc_size < bytes) {
        CacheFree(encode.packed_buffer);
        encode.packed_buffer = CacheAllocate(static_cast<size_t>(bytes));
        encode.packed_alloc_size = encode.packed_buffer ? static_cast<size_t>(bytes) : 0;
        if (!encode.packed_buffer) return EXR_ERR_OUT_OF_MEMORY;
    }
    auto* out = static_cast<uint8_t*>(encode.packed_buffer);
    for (int32_t y = 0; y < encode.chunk.height; ++y)
        for (int c = 0; c < encode.channel_count; ++c) {
            const exr_coding_channel_info_t& ch = encode.channels[c];
            const size_t line = size_t(ch.width) * size_t(ch.bytes_per_element);
            std::memcpy(out, ch.encode_from_ptr + size_t(y) * size_t(ch.user_line_stride), line);
            out += line;
        }
    return EXR_ERR_SUCCESS;
}

// Whether part 0's names need the long-name flag, as the library's own writer judges: an attribute's
// name or type, or a channel's name, longer than 31 bytes (the core refuses those in a file without it).
bool LongNames(exr_const_context_t context, bool& needed, std::string& error) {
    constexpr int32_t kShortName = 31;
    int32_t count = 0;
    needed = false;
    if (Failed(exr_get_attribute_count(context, 0, &count), "damaged OpenEXR file: ", error)) return false;
    for (int32_t i = 0; i < count && !needed; ++i) {
        const exr_attribute_t* a = nullptr;
        if (Failed(exr_get_attribute_by_index(context, 0, EXR_ATTR_LIST_FILE_ORDER, i, &a),
                   "damaged OpenEXR file: ", error))
            return false;
        needed = a->name_length > kShortName || a->type_name_length > kShortName;
        if (a->type == EXR_ATTR_CHLIST)
            for (int c = 0; c < a->chlist->num_channels; ++c)
                needed = needed || a->chlist->entries[c].name.length > kShortName;
    }
    return true;
}

// The run's packing step: the lines are packed already.
exr_result_t Packed(exr_encode_pipeline_t* encode) {
    encode->packed_bytes = PackedBytes(*encode);
    return EXR_ERR_SUCCESS;
}

}  // namespace

ExrCoreInput::~ExrCoreInput() {
    for (const auto& p : pipelines_.TakeAll()) exr_decoding_destroy(context_, p.get());
    if (context_) exr_finish(&context_);
}

int64_t ExrCoreInput::ReadAt(exr_const_context_t, void* self, void* buffer, uint64_t size, uint64_t offset,
                             exr_stream_error_func_ptr_t) {
    const Bytes& held = static_cast<const ExrCoreInput*>(self)->bytes_;
    if (offset >= held.size) return 0;
    const uint64_t n = std::min<uint64_t>(size, held.size - offset);
    std::memcpy(buffer, held.data + offset, static_cast<size_t>(n));
    return static_cast<int64_t>(n);
}

int64_t ExrCoreInput::SizeOf(exr_const_context_t, void* self) {
    return static_cast<int64_t>(static_cast<const ExrCoreInput*>(self)->bytes_.size);
}

bool ExrCoreInput::Open(const uint8_t* data, size_t size, std::string& error) {
    bytes_ = {data, size};
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = &Quiet;
    init.user_data = this;
    init.read_fn = &ReadAt;
    init.size_fn = &SizeOf;
    init.alloc_fn = &CacheAllocate;
    init.free_fn = &CacheFree;
    // Our checks passed the offset table whole: a table the core finds broken is refused, never rebuilt
    // from chunks that may not have been read yet.
    init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE | EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
    return !Failed(exr_start_read(&context_, "input", &init), "damaged OpenEXR file: ", error);
}

std::vector<std::string> ExrCoreInput::ChannelNames() const {
    std::vector<std::string> names;
    const exr_attr_chlist_t* list = nullptr;
    if (exr_get_channels(context_, 0, &list) == EXR_ERR_SUCCESS && list)
        for (int c = 0; c < list->num_channels; ++c) names.emplace_back(list->entries[c].name.str);
    return names;
}

std::unique_ptr<exr_decode_pipeline_t> ExrCoreInput::Prepare(int index, const ExrChunkChannel* to,
                                                             exr_chunk_info_t& chunk, std::string& error) const {
    int y = 0;
    if (!ChunkFirstLine(context_, index, y, error) ||
        Failed(exr_read_scanline_chunk_info(context_, 0, y, &chunk), "damaged OpenEXR file: ", error))
        return nullptr;
    bool fresh = false;
    std::unique_ptr<exr_decode_pipeline_t> decode = pipelines_.Take(fresh);
    exr_result_t rv = fresh ? exr_decoding_initialize(context_, 0, &chunk, decode.get())
                            : exr_decoding_update(context_, 0, &chunk, decode.get());
    if (rv == EXR_ERR_SUCCESS) {
        for (int c = 0; c < decode->channel_count; ++c) Point(decode->channels[c], to ? to[c] : ExrChunkChannel{});
        rv = exr_decoding_choose_default_routines(context_, 0, decode.get());
    }
    if (rv == EXR_ERR_SUCCESS) return decode;
    exr_decoding_destroy(context_, decode.get());
    Failed(rv, "damaged OpenEXR file: ", error);
    return nullptr;
}

bool ExrCoreInput::Decode(int index, const ExrChunkChannel* to, std::string& error) const {
    exr_chunk_info_t chunk;
    std::unique_ptr<exr_decode_pipeline_t> decode = Prepare(index, to, chunk, error);
    if (!decode) return false;
    const exr_result_t rv = exr_decoding_run(context_, 0, decode.get());
    // A pipeline that failed is not trusted with another chunk.
    if (rv == EXR_ERR_SUCCESS) pipelines_.Give(std::move(decode));
    else exr_decoding_destroy(context_, decode.get());
    return !Failed(rv, "damaged OpenEXR file: ", error);
}

ExrRawChunk::~ExrRawChunk() {
    if (pipeline_) from_->pipelines_.Give(std::move(pipeline_));
}

bool ExrCoreInput::DecodeRaw(int index, ExrRawChunk& out, std::string& error) const {
    exr_chunk_info_t chunk;
    std::unique_ptr<exr_decode_pipeline_t> decode = Prepare(index, nullptr, chunk, error);
    if (!decode) return false;
    // Inflated only: the samples stay where the codec put them, as the file lays them out.
    decode->unpack_and_convert_fn = nullptr;
    const exr_result_t rv = exr_decoding_run(context_, 0, decode.get());
    if (rv != EXR_ERR_SUCCESS) {
        exr_decoding_destroy(context_, decode.get());
        return !Failed(rv, "damaged OpenEXR file: ", error);
    }
    out.offsets.clear();
    out.lineBytes = 0;
    for (int c = 0; c < decode->channel_count; ++c) {
        out.offsets.push_back(out.lineBytes);
        out.lineBytes += size_t(decode->channels[c].width) * size_t(decode->channels[c].bytes_per_element);
    }
    out.data = static_cast<uint8_t*>(decode->unpacked_buffer);
    out.size = static_cast<size_t>(decode->chunk.unpacked_size);
    out.from_ = this;
    out.pipeline_ = std::move(decode);
    if (out.size == out.lineBytes * size_t(chunk.height) && out.data) return true;
    error = "damaged OpenEXR file: a chunk is not the size its lines take";
    return false;
}

ExrCoreOutput::~ExrCoreOutput() {
    for (const auto& p : pipelines_.TakeAll()) exr_encoding_destroy(context_, p.get());
    if (context_) exr_finish(&context_);
}

int64_t ExrCoreOutput::WriteAt(exr_const_context_t, void* self, const void* buffer, uint64_t size, uint64_t offset,
                               exr_stream_error_func_ptr_t) {
    auto* out = static_cast<ExrCoreOutput*>(self);
    return out->Store(static_cast<const uint8_t*>(buffer), size, offset) ? static_cast<int64_t>(size) : -1;
}

// Appends (after zeros for the offset table the core fills in at the end), or writes again over bytes
// already written: the offset table. Bytes reach the sink a few MiB at a time (the core writes a
// chunk's line and size apart from its data), and not before the header is whole.
bool ExrCoreOutput::Store(const uint8_t* data, uint64_t size, uint64_t offset) {
    constexpr size_t kFlushAt = size_t{4} << 20;
    if (failed_) return false;
    if (offset >= end_) {
        held_.resize(static_cast<size_t>(offset - flushed_), 0);
        held_.insert(held_.end(), data, data + size);
        end_ = offset + size;
        return holding_ || held_.size() < kFlushAt || Flush();
    }
    if (offset + size > end_) return !(failed_ = true);
    if (offset >= flushed_) {
        std::memcpy(held_.data() + (offset - flushed_), data, static_cast<size_t>(size));
        return true;
    }
    if (offset + size > flushed_ && !Flush()) return false;
    failed_ = !sink_.Rewrite(offset, data, static_cast<size_t>(size));
    return !failed_;
}

bool ExrCoreOutput::Flush() {
    if (!failed_ && !held_.empty()) failed_ = !sink_.Write(held_.data(), held_.size());
    flushed_ = end_;
    held_.clear();
    return !failed_;
}

bool ExrCoreOutput::Start(const ExrCoreInput& from, int zipLevel, std::string& error) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = &Quiet;
    init.user_data = this;
    init.write_fn = &WriteAt;
    // Pack allocates the pipelines' packed buffers, which the core frees: one allocator for both.
    init.alloc_fn = &CacheAllocate;
    init.free_fn = &CacheFree;
    init.zip_level = zipLevel;
    const char* what = "cannot write OpenEXR: ";
    int part = 0;
    exr_storage_t storage = EXR_STORAGE_SCANLINE;
    bool longNames = false;
    if (Failed(exr_get_storage(from.Context(), 0, &storage), what, error) ||
        !LongNames(from.Context(), longNames, error) ||
        Failed(exr_start_write(&context_, "output", EXR_WRITE_FILE_DIRECTLY, &init), what, error) ||
        Failed(exr_add_part(context_, nullptr, storage, &part), what, error) ||
        Failed(exr_set_longname_support(context_, longNames ? 1 : 0), what, error) ||
        Failed(exr_copy_unset_attributes(context_, part, from.Context(), 0), what, error) ||
        Failed(exr_set_zip_compression_level(context_, part, zipLevel), what, error) ||
        Failed(exr_write_header(context_), what, error) ||
        Failed(exr_get_chunk_count(context_, part, &chunks_), what, error))
        return false;
    holding_ = false;
    if (!Flush()) return (error = kCannotWriteText, false);
    return true;
}

bool ExrCoreOutput::Encode(int index, const ExrChunkChannel* from, ExrBytes& packed, std::string& error) const {
    return Run(index, from, nullptr, 0, packed, error);
}

bool ExrCoreOutput::EncodeRaw(int index, uint8_t* raw, size_t size, ExrBytes& packed, std::string& error) const {
    return Run(index, nullptr, raw, size, packed, error);
}

// Packs from `from`, or compresses raw as it is (lent to the pipeline for the run).
bool ExrCoreOutput::Run(int index, const ExrChunkChannel* from, uint8_t* raw, size_t size, ExrBytes& packed,
                        std::string& error) const {
    int y = 0;
    exr_chunk_info_t chunk;
    const char* what = "cannot write OpenEXR: ";
    if (!ChunkFirstLine(context_, index, y, error) ||
        Failed(exr_write_scanline_chunk_info(context_, 0, y, &chunk), what, error))
        return false;
    bool fresh = false;
    std::unique_ptr<exr_encode_pipeline_t> encode = pipelines_.Take(fresh);
    exr_result_t rv = fresh ? exr_encoding_initialize(context_, 0, &chunk, encode.get())
                            : exr_encoding_update(context_, 0, &chunk, encode.get());
    if (rv == EXR_ERR_SUCCESS) {
        for (int c = 0; c < encode->channel_count; ++c)
            Point(encode->channels[c], from ? from[c] : ExrChunkChannel{raw, 0});
        if (fresh) rv = exr_encoding_choose_default_routines(context_, 0, encode.get());
    }
    void* own = encode->packed_buffer;
    const size_t ownSize = encode->packed_alloc_size;
    if (rv == EXR_ERR_SUCCESS && from) rv = Pack(*encode);
    if (rv == EXR_ERR_SUCCESS && !from) {
        if (size != PackedBytes(*encode)) rv = EXR_ERR_INVALID_ARGUMENT;
        own = encode->packed_buffer;
        encode->packed_buffer = raw;
        encode->packed_alloc_size = size;
    }
    if (rv == EXR_ERR_SUCCESS) {
        // Chunks are written in order by Put, on one thread: the run only compresses.
        encode->convert_and_pack_fn = &Packed;
        encode->yield_until_ready_fn = nullptr;
        encode->write_fn = nullptr;
        rv = exr_encoding_run(context_, 0, encode.get());
    }
    if (rv == EXR_ERR_SUCCESS) {
        const auto* bytes = static_cast<const uint8_t*>(encode->compressed_buffer);
        packed.assign(bytes, bytes + encode->compressed_bytes);
    }
    if (!from) {
        // The lent bytes are not the pipeline's to keep or free.
        if (encode->compressed_buffer == raw) encode->compressed_buffer = nullptr, encode->compressed_alloc_size = 0;
        if (encode->packed_buffer == raw) encode->packed_buffer = own, encode->packed_alloc_size = own ? ownSize : 0;
    }
    if (rv == EXR_ERR_SUCCESS) pipelines_.Give(std::move(encode));
    else exr_encoding_destroy(context_, encode.get());
    // Memory the encoder could not have is thrown, as the library's is, and said as such. (A decoder
    // says the same of some damaged chunks: those go to the library's reader, which judges them.)
    if (rv == EXR_ERR_OUT_OF_MEMORY) throw std::bad_alloc();
    return !Failed(rv, what, error);
}

bool ExrCoreOutput::Put(int index, const uint8_t* data, size_t size, std::string& error) {
    int y = 0;
    if (!ChunkFirstLine(context_, index, y, error)) return false;
    const exr_result_t rv = exr_write_scanline_chunk(context_, 0, y, data, size);
    if (failed_) return (error = kCannotWriteText, false);
    if (Failed(rv, "cannot write OpenEXR: ", error)) return false;
    ++put_;
    return true;
}

bool ExrCoreOutput::Finish(std::string& error) {
    // The core closes a file whose chunks are not all written without a word: counted here.
    if (put_ != chunks_) return (error = "cannot write OpenEXR: a chunk is missing", false);
    const exr_result_t rv = exr_finish(&context_);
    if (!Flush()) return (error = kCannotWriteText, false);
    return !Failed(rv, "cannot write OpenEXR: ", error);
}

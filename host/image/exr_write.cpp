// OpenEXR writing: the chunk pipeline, and the host's RGBA frames in half or float.
#include "exr_write.h"

#include "exr_chunk.h"
#include "exr_half.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

// A chunk on its way: stored bytes, ready once compressed.
struct InFlight {
    std::vector<uint8_t> stored;
    bool ready = false, ok = false;
};

// Half of every 16-bit sample, made once.
const uint16_t* HalfOfSample() {
    static const uint16_t* table = [] {
        auto* t = new uint16_t[65536];
        for (uint32_t s = 0; s < 65536; ++s) t[s] = FloatToHalf(static_cast<float>(s) / 65535.0f);
        return t;
    }();
    return table;
}

}  // namespace

bool ExrWriteChunks(ByteSink& sink, const ExrHeader& header, const ExrFillChunk& fill, unsigned threads,
                    std::string& error) {
    try {
        const ExrSlots slots(header);
        const std::vector<uint8_t> head = ExrHeaderBytes(header);
        std::vector<uint64_t> offsets(static_cast<size_t>(slots.Count()), 0);
        if (!sink.Write(head.data(), head.size()) || !sink.Write(offsets.data(), offsets.size() * 8)) {
            error = "cannot write the file";
            return false;
        }
        // Decreasing y stores the last lines first; the table stays in slot order.
        std::vector<size_t> order(offsets.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = header.lineOrder == 1 ? order.size() - 1 - i : i;

        // Each worker holds a chunk's raw and stored bytes; the window holds stored chunks waiting their turn.
        uint64_t largest = 1;
        for (uint64_t i = 0; i < slots.Count(); ++i) largest = std::max(largest, ExrRawSize(header, slots.At(i)));
        const uint64_t budget = ExrWorkBudget(header);
        threads = std::max(1u, threads ? threads : std::thread::hardware_concurrency());
        threads = static_cast<unsigned>(std::min<uint64_t>(
            {threads, std::max<uint64_t>(1, slots.Count()), std::max<uint64_t>(1, budget / (2 * ExrChunkWork(largest, largest)))}));
        const size_t window = static_cast<size_t>(
            std::clamp<uint64_t>(budget / 2 / largest, threads, uint64_t{threads} * 4));
        std::vector<InFlight> ring(window);
        std::mutex guard;
        std::condition_variable changed;
        size_t next = 0, written = 0;
        bool stop = false;

        auto work = [&] {
            ExrScratch scratch;
            std::vector<uint8_t> raw, stored;
            while (true) {
                size_t k;
                {
                    std::unique_lock<std::mutex> lock(guard);
                    changed.wait(lock, [&] { return stop || next >= order.size() || next < written + window; });
                    if (stop || next >= order.size()) return;
                    k = next++;
                }
                const ExrSlot slot = slots.At(order[k]);
                bool ok = true;
                try {
                    raw.resize(static_cast<size_t>(ExrRawSize(header, slot)));
                    fill(slot, raw.data());
                    ok = ExrCompress(header, slot, raw.data(), raw.size(), stored, scratch);
                } catch (const std::bad_alloc&) {
                    ok = false;
                }
                std::lock_guard<std::mutex> lock(guard);
                InFlight& f = ring[k % window];
                f.stored.swap(stored);
                f.ok = ok;
                f.ready = true;
                changed.notify_all();
            }
        };
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            try {
                workers.emplace_back(work);
            } catch (const std::exception&) {
                if (workers.empty()) throw std::bad_alloc();
                break;
            }
        }
        uint64_t at = head.size() + offsets.size() * 8;
        bool ok = true;
        std::vector<uint8_t> stored;
        for (; written < order.size() && ok; ) {
            {
                std::unique_lock<std::mutex> lock(guard);
                InFlight& f = ring[written % window];
                changed.wait(lock, [&] { return f.ready; });
                f.ready = false;
                ok = f.ok;
                stored.swap(f.stored);
            }
            if (!ok) {
                error = "not enough memory to compress the image";
                break;
            }
            const ExrSlot slot = slots.At(order[written]);
            int32_t chunkHeader[5];
            const size_t ints = header.tiled ? 4 : 1;
            std::copy(slot.stored, slot.stored + ints, chunkHeader);
            chunkHeader[ints] = static_cast<int32_t>(stored.size());
            offsets[order[written]] = at;
            if (!sink.Write(chunkHeader, 4 * (ints + 1)) || !sink.Write(stored.data(), stored.size())) {
                error = "cannot write the file";
                ok = false;
            }
            at += 4 * (ints + 1) + stored.size();
            std::lock_guard<std::mutex> lock(guard);
            ++written;
            changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(guard);
            stop = true;
            changed.notify_all();
        }
        for (std::thread& t : workers) t.join();
        if (!ok) return false;
        if (!sink.Rewrite(head.size(), offsets.data(), offsets.size() * 8)) {
            error = "cannot write the file's offset table";
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        error = "not enough memory to write the image";
        return false;
    }
}

bool WriteExr(ByteSink& sink, uint32_t width, uint32_t height, const BMM_Color_64* pixels,
              const WriteOptions& options, std::string& error) {
    if (options.exrCompression > ExrCompression::Piz) {
        error = std::string("OpenEXR compression ") + CompressionName(options.exrCompression) + " cannot be written";
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
        error = "cannot write a frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    ExrHeader h;
    const ExrType type = options.exrPixel == ExrPixel::Half ? ExrType::Half : ExrType::Float;
    for (const char* name : {"A", "B", "G", "R"}) h.channels.push_back({name, type, 0, 1, 1});
    h.compression = options.exrCompression;
    h.dataWindow = h.displayWindow = {0, 0, static_cast<int32_t>(width - 1), static_cast<int32_t>(height - 1)};
    const uint16_t* halves = type == ExrType::Half ? HalfOfSample() : nullptr;
    // Channels in the file's order: A, B, G, R.
    constexpr int kField[4] = {3, 2, 1, 0};
    auto fill = [&](const ExrSlot& slot, uint8_t* raw) {
        for (uint32_t row = 0; row < slot.height; ++row) {
            const BMM_Color_64* line = pixels + size_t{slot.y + row} * width;
            for (int k : kField) {
                if (halves) {
                    auto* out = reinterpret_cast<uint16_t*>(raw);
                    for (uint32_t x = 0; x < width; ++x) out[x] = halves[(&line[x].r)[k]];
                    raw += size_t{width} * 2;
                } else {
                    auto* out = reinterpret_cast<float*>(raw);
                    for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<float>((&line[x].r)[k]) / 65535.0f;
                    raw += size_t{width} * 4;
                }
            }
        }
    };
    return ExrWriteChunks(sink, h, fill, options.threads, error);
}

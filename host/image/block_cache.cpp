#include "block_cache.h"

#include "slim_sync.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

namespace {

// Before each block: its size class (0: malloc's own size, not kept). Two words, so that the block
// keeps malloc's own alignment.
struct Head {
    size_t size;
    size_t unused;
};

// The block size a request is served with: a quarter of its highest power of two at most over it.
size_t ClassOf(size_t bytes) {
    size_t top = kBlockCacheLeast;
    while (top <= bytes / 2) top *= 2;
    const size_t unit = top / 4;
    return (bytes + unit - 1) / unit * unit;
}

struct Cache {
    SlimMutex mutex;
    std::map<size_t, std::vector<Head*>> free;
    size_t kept = 0;
};

// Never destroyed: threads may free blocks while the process ends.
Cache& TheCache() {
    static Cache* cache = new Cache;
    return *cache;
}

void* Payload(Head* head) { return head + 1; }

std::atomic<bool> On{true};

// Whether the block went into the cache. Never throws: C code frees through here, and noexcept
// deallocations do.
bool Keep(Head* head) {
    Cache& cache = TheCache();
    std::lock_guard<SlimMutex> lock(cache.mutex);
    if (cache.kept + head->size > kBlockCacheMost) return false;
    try {
        cache.free[head->size].push_back(head);
    } catch (const std::bad_alloc&) {
        return false;
    }
    cache.kept += head->size;
    return true;
}

}  // namespace

void* CacheAllocate(size_t bytes) {
    // Over the cap a block could never be kept: malloc's own, of the size asked.
    const bool classed = bytes >= kBlockCacheLeast && bytes <= kBlockCacheMost && On.load(std::memory_order_relaxed);
    const size_t size = classed ? ClassOf(bytes) : 0;
    if (size != 0) {
        Cache& cache = TheCache();
        std::lock_guard<SlimMutex> lock(cache.mutex);
        auto it = cache.free.find(size);
        if (it != cache.free.end() && !it->second.empty()) {
            Head* head = it->second.back();
            it->second.pop_back();
            cache.kept -= size;
            return Payload(head);
        }
        // None of its class: smaller blocks go back first, as many bytes as this one takes, so that
        // blocks a frame asked for once do not stay beside those of its next step (the larger ones
        // stay for the next frame's planes). Freed under the lock: the codec's C library calls this,
        // so nothing here may allocate or throw.
        size_t released = 0;
        for (auto& [kind, blocks] : cache.free) {
            if (kind >= size) break;
            for (; !blocks.empty() && released < size; released += kind) {
                std::free(blocks.back());
                blocks.pop_back();
                cache.kept -= kind;
            }
        }
    }
    const size_t payload = size ? size : bytes;
    if (payload > size_t(-1) - sizeof(Head)) return nullptr;
    auto* head = static_cast<Head*>(std::malloc(sizeof(Head) + payload));
    if (!head) return nullptr;
    head->size = size;
    return Payload(head);
}

void CacheFree(void* block) {
    if (!block) return;
    Head* head = static_cast<Head*>(block) - 1;
    if (head->size == 0 || !Keep(head)) std::free(head);
}

size_t CacheKeptBytes() {
    Cache& cache = TheCache();
    std::lock_guard<SlimMutex> lock(cache.mutex);
    return cache.kept;
}

void SetBlockCacheOn(bool on) { On = on; }

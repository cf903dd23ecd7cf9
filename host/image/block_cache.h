// Memory for buffers a codec asks for chunk after chunk: a freed block is kept for the next request
// of its size class, which a sequence's next frame makes again. Under Wine, new memory costs a page
// fault a page, and giving it back a flush of the TLB of every core running one of our threads.
// Blocks under kBlockCacheLeast bytes or over kBlockCacheMost are malloc's own. At most kBlockCacheMost
// bytes are kept, and a request that finds no block of its class first gives back smaller ones, as
// many bytes as it takes: blocks a frame asked for once do not stay beside those of its next step.
#pragma once

#include <cstddef>

constexpr size_t kBlockCacheLeast = size_t{64} << 10;
constexpr size_t kBlockCacheMost = size_t{64} << 20;

// Null when there is no memory; safe from any thread.
void* CacheAllocate(size_t bytes);
// Takes null too.
void CacheFree(void* block);
// The bytes of freed blocks kept now.
size_t CacheKeptBytes();
// Off: every block is malloc's own, of the size asked, and none is kept (for tests that guard each
// heap block's end and hold freed ones back). Blocks taken before are still kept when freed.
void SetBlockCacheOn(bool on);

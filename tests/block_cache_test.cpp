// The codecs' block cache: a freed block serves the next request of its size class whole, a miss
// gives back smaller blocks, small blocks and whatever passes the cap go back to malloc, and blocks
// cross threads.
#include "block_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(BlockCache, AFreedBlockServesTheNextRequestOfItsClassWhole) {
    for (size_t bytes : {kBlockCacheLeast + 4096, size_t{100000}, size_t{3} << 20, (size_t{5} << 20) + 17}) {
        SCOPED_TRACE(bytes);
        auto* first = static_cast<unsigned char*>(CacheAllocate(bytes));
        ASSERT_NE(first, nullptr);
        std::memset(first, 0xA5, bytes);
        const size_t kept = CacheKeptBytes();
        CacheFree(first);
        EXPECT_GT(CacheKeptBytes(), kept);
        // A byte less: the same class, so the same block, with every byte of it usable.
        auto* again = static_cast<unsigned char*>(CacheAllocate(bytes - 1));
        EXPECT_EQ(again, first);
        std::memset(again, 0x5A, bytes - 1);
        EXPECT_EQ(CacheKeptBytes(), kept);
        CacheFree(again);
    }
    CacheFree(nullptr);
}

// A request of a class with no block kept gives back smaller blocks for it, and keeps the larger.
TEST(BlockCache, AMissGivesBackSmallerBlocksFirst) {
    const size_t small = size_t{256} << 10, large = size_t{8} << 20, asked = size_t{1} << 20;
    void* smallBlock = CacheAllocate(small);
    void* largeBlock = CacheAllocate(large);
    ASSERT_TRUE(smallBlock && largeBlock);
    CacheFree(smallBlock);
    CacheFree(largeBlock);
    const size_t kept = CacheKeptBytes();
    void* miss = CacheAllocate(asked);
    ASSERT_NE(miss, nullptr);
    EXPECT_LE(CacheKeptBytes(), kept - small);
    EXPECT_EQ(CacheAllocate(large), largeBlock);  // still kept
    CacheFree(miss);
    CacheFree(largeBlock);
}

TEST(BlockCache, SmallBlocksAndThoseOverTheCapAreNotKept) {
    const size_t kept = CacheKeptBytes();
    void* small = CacheAllocate(kBlockCacheLeast - 1);
    ASSERT_NE(small, nullptr);
    CacheFree(small);
    EXPECT_EQ(CacheKeptBytes(), kept);
    void* over = CacheAllocate(kBlockCacheMost + 1);
    ASSERT_NE(over, nullptr);
    CacheFree(over);
    EXPECT_EQ(CacheKeptBytes(), kept);
    // A size no block can have: refused, not wrapped around to a small one.
    EXPECT_EQ(CacheAllocate(size_t(-1) - 8), nullptr);

    // More than the cap in blocks of one class, all freed: at most the cap is kept.
    const size_t block = size_t{4} << 20;
    std::vector<void*> blocks(kBlockCacheMost / block + 4);
    for (void*& b : blocks) ASSERT_NE(b = CacheAllocate(block), nullptr);
    for (void* b : blocks) CacheFree(b);
    EXPECT_LE(CacheKeptBytes(), kBlockCacheMost);
    EXPECT_GE(CacheKeptBytes() + block, kBlockCacheMost);
}

TEST(BlockCache, OffKeepsNothing) {
    SetBlockCacheOn(false);
    const size_t kept = CacheKeptBytes();
    void* block = CacheAllocate(size_t{1} << 20);
    ASSERT_NE(block, nullptr);
    CacheFree(block);
    EXPECT_EQ(CacheKeptBytes(), kept);
    SetBlockCacheOn(true);
}

TEST(BlockCache, BlocksFreedOnOneThreadServeAnother) {
    const size_t bytes = size_t{1} << 20;
    void* block = nullptr;
    std::thread([&] { block = CacheAllocate(bytes); }).join();
    ASSERT_NE(block, nullptr);
    std::thread([&] { CacheFree(block); }).join();
    void* again = nullptr;
    std::thread([&] { again = CacheAllocate(bytes); }).join();
    EXPECT_EQ(again, block);
    CacheFree(again);
}

}  // namespace

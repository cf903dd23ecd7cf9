// Reading files: a large read, which goes in pieces on several threads, gives the file's bytes at any
// offset and length, and a read past the end fails.
#include "file_io.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(FileSource, LargeReadsGiveTheFilesBytesAtAnyOffset) {
    char folder[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(MAX_PATH, folder));
    const std::string path = std::string(folder) + "file_io_test_" + std::to_string(GetCurrentProcessId()) + ".bin";
    // Over the size read in pieces, and not a multiple of a page or of the pieces.
    std::vector<uint8_t> bytes((size_t{9} << 20) + 123);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    {
        AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.Open(path, error)) << error;
        ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
        ASSERT_TRUE(file.Commit(error)) << error;
    }
    std::string error;
    const auto source = OpenFileSource(path, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->Size(), bytes.size());
    const struct {
        size_t offset, n;
    } reads[] = {
        {0, bytes.size()}, {1, bytes.size() - 1}, {4095, (size_t{5} << 20) + 7}, {bytes.size() - 10, 10}, {7, 0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << r.offset << " + " << r.n);
        std::vector<uint8_t> got(r.n + 1, 0xEE);
        ASSERT_TRUE(source->ReadAt(r.offset, got.data(), r.n));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(r.n),
                               bytes.begin() + static_cast<ptrdiff_t>(r.offset)));
        EXPECT_EQ(got[r.n], 0xEE);  // nothing written past the read
    }
    std::vector<uint8_t> past(bytes.size());
    EXPECT_FALSE(source->ReadAt(1, past.data(), bytes.size()));
    EXPECT_FALSE(source->ReadAt(bytes.size() + 1, past.data(), 0));
    DeleteFileA(path.c_str());
}

}  // namespace

// The zlib stream of a PNG's image data checked whole: libpng stops inflating once it has the rows,
// so a stream that does not end or whose Adler-32 is wrong would otherwise pass.
#pragma once

#include "png_chunks.h"
#include "task_pool.h"

#include <memory>
#include <string>

// Inflates every IDAT chunk's data (their checksums are libpng's to check) without keeping a byte:
// the stream must end, with its Adler-32 right, holding exactly the image's rows. Bytes after the
// stream's end hold no pixel and are let be.
bool CheckPngStream(const ByteSource& source, const PngLayout& layout, std::string& error);

// CheckPngStream beside the decoding of a large image, on a free thread of the process's pool, which
// it would cost more otherwise; on the caller's thread for a small one, when the caller asks for one
// thread, or when no pool thread takes it before Passed. The destructor waits for it.
class PngStreamCheck {
public:
    PngStreamCheck(const ByteSource& source, const PngLayout& layout, unsigned threads);
    ~PngStreamCheck();
    PngStreamCheck(const PngStreamCheck&) = delete;
    PngStreamCheck& operator=(const PngStreamCheck&) = delete;
    // Waits; false with the check's one line when it found damage.
    bool Passed(std::string& error);

private:
    std::unique_ptr<PoolTask> task_;  // the check while it may still run
    bool ok_ = false;
    std::string error_;
};

/*
 * Turns the library's sequential reads, writes and seeks into calls on a byte source or sink,
 * throwing Iex exceptions on failure.
 */
#include "exr_stream.h"

#include "texts.h"
#include <Iex.h>

bool ExrSourceStream::read(char c[], int n) {
    const uint64_t size = source_.Size();
    // seekg takes any position, so at_ > size is tested first: otherwise size - at_ would wrap.
    if (n < 0 || at_ > size || static_cast<uint64_t>(n) > size - at_) throw Iex::InputExc("the file ends early");
    if (!source_.ReadAt(at_, c, static_cast<size_t>(n))) {
        readFailed_ = true;
        throw Iex::IoExc(kCannotReadText);
    }
    at_ += static_cast<uint64_t>(n);
    return at_ < size;
}

void ExrSinkStream::write(const char c[], int n) {
    if (n < 0 || failed_) throw Iex::IoExc(kCannotWriteText);
    const auto count = static_cast<size_t>(n);
    bool ok;
    // A write may not straddle the end: with end_ 100 and at_ 40, 60 bytes fit and 61 fail.
    if (at_ == end_) {
        ok = sink_.Write(c, count);
        end_ += count;
    } else {
        // Only bytes already written are written again: the offset tables.
        ok = at_ + count <= end_ && sink_.Rewrite(at_, c, count);
    }
    at_ += count;
    if (!ok) {
        failed_ = true;
        throw Iex::IoExc(kCannotWriteText);
    }
}

void ExrSinkStream::seekp(uint64_t position) {
    if (position > end_) {
        // Makes every later write throw too.
        failed_ = true;
        throw Iex::IoExc("cannot seek past the end of the file");
    }
    at_ = position;
}

// Cursors for the header checks: over an attribute's value, and over the file through a window of bytes.
#pragma once

#include "bytes.h"
#include "file_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// A cursor over an attribute's value that never passes its end.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t At() const { return at_; }
    size_t Left() const { return size_ - at_; }
    const uint8_t* Here() const { return data_ + at_; }
    bool Has(size_t n) const { return n <= Left(); }
    bool Skip(size_t n) {
        if (!Has(n)) return false;
        at_ += n;
        return true;
    }
    bool Int(int32_t& v) {
        if (!Has(4)) return false;
        v = LittleEndianInt32(Here());
        at_ += 4;
        return true;
    }
    bool Byte(uint8_t& v) {
        if (!Has(1)) return false;
        v = data_[at_++];
        return true;
    }
    // A zero-terminated name of 1 to maxLength characters.
    bool Name(std::string& name, size_t maxLength) {
        const void* end = std::memchr(Here(), 0, std::min(Left(), maxLength + 1));
        if (!end) return false;
        const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - Here());
        name.assign(reinterpret_cast<const char*>(Here()), n);
        at_ += n + 1;
        return n > 0;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The header read from the file as it is walked: a window of bytes around the position, refilled when a
// read needs more. Values the reader does not use are skipped, never read.
class FileCursor {
public:
    explicit FileCursor(const ByteSource& source) : source_(source), size_(source.Size()) {}
    uint64_t At() const { return at_; }
    bool Failed() const { return failed_; }  // a read error or no memory, rather than what the bytes hold
    // n bytes at the position, or null when the file ends first (or they cannot be read).
    const uint8_t* Look(size_t n) {
        if (n > size_ - at_) return nullptr;
        if (at_ < start_ || at_ + n > start_ + window_.size()) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size_ - at_, std::max<size_t>(n, 1 << 16)));
            try {
                window_.resize(want);
            } catch (const std::bad_alloc&) {
                failed_ = true;
                return nullptr;
            }
            start_ = at_;
            if (!source_.ReadAt(at_, window_.data(), want)) {
                window_.clear();
                failed_ = true;
                return nullptr;
            }
        }
        return window_.data() + (at_ - start_);
    }
    bool Skip(uint64_t n) {
        if (n > size_ - at_) return false;
        at_ += n;
        return true;
    }
    bool Int(int32_t& v) {
        const uint8_t* p = Look(4);
        if (!p) return false;
        v = LittleEndianInt32(p);
        at_ += 4;
        return true;
    }
    // A zero-terminated name of 1 to maxLength characters.
    bool Name(std::string& name, size_t maxLength) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size_ - at_, maxLength + 1));
        const uint8_t* p = Look(n);
        const void* end = p ? std::memchr(p, 0, n) : nullptr;
        if (!end) return false;
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - p);
        name.assign(reinterpret_cast<const char*>(p), length);
        at_ += length + 1;
        return length > 0;
    }

private:
    const ByteSource& source_;
    uint64_t size_, at_ = 0, start_ = 0;
    std::vector<uint8_t> window_;
    bool failed_ = false;
};

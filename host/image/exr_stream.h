// OpenEXR's streams over the image library's byte sources and sinks, so that the library reads and
// writes through the same checked I/O layer as every other format.
#pragma once

#include "file_io.h"

#include <OpenEXR/ImfIO.h>

#include <cstdint>

// Reads at any position of a source; a read past the end or a failed read throws, as the library expects.
class ExrSourceStream final : public Imf::IStream {
public:
    explicit ExrSourceStream(const ByteSource& source) : Imf::IStream("input"), source_(source) {}
    bool read(char c[], int n) override;
    uint64_t tellg() override { return at_; }
    void seekg(uint64_t position) override { at_ = position; }
    // True once a read failed because of the file system rather than the file's contents.
    bool readFailed() const { return readFailed_; }

private:
    const ByteSource& source_;
    uint64_t at_ = 0;
    bool readFailed_ = false;
};

// Appends to a sink, and writes again over bytes already written when the library seeks back to fill
// in its offset tables. Errors are remembered: the library's destructors swallow what they throw.
class ExrSinkStream final : public Imf::OStream {
public:
    explicit ExrSinkStream(ByteSink& sink) : Imf::OStream("output"), sink_(sink) {}
    void write(const char c[], int n) override;
    uint64_t tellp() override { return at_; }
    void seekp(uint64_t position) override;
    bool failed() const { return failed_; }

private:
    ByteSink& sink_;
    uint64_t at_ = 0, end_ = 0;
    bool failed_ = false;
};

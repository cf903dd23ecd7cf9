// libtiff over our I/O: a TIFF read from a ByteSource, or written into memory (libtiff seeks back to
// patch offsets, which a ByteSink cannot), each with its first error kept as one line.
#pragma once

#include "file_io.h"

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TiffHandleState {
    const ByteSource* source = nullptr;      // reading
    std::vector<uint8_t>* memory = nullptr;  // writing
    uint64_t position = 0;
    std::string error;  // libtiff's first error, "module: text"
};

class TiffHandle {
public:
    TiffHandle() = default;
    ~TiffHandle();
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    bool OpenRead(const ByteSource& source);
    bool OpenWrite(std::vector<uint8_t>& memory);
    // Writes the directory and flushes; false on an error.
    bool Close();
    TIFF* get() const { return tiff_; }
    const std::string& Error() const { return state_.error; }

private:
    bool Open(const char* mode);
    TiffHandleState state_;
    TIFF* tiff_ = nullptr;
};

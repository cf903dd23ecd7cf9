/*
 * Runs libtiff on callbacks that share one TiffHandleState: bytes are read from a ByteSource or
 * written to a growing vector. Opening sets the source or the vector first, then gives libtiff the
 * address of the state both as its client handle and as the error handler's data. Close writes the
 * directory and reports errors, and has to come before the vector is used as a file. Source and
 * vector are held by pointer and must outlive the handle, whose cleanup may still write.
 */
#include "tiff_io.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

TiffHandleState& State(thandle_t handle) { return *static_cast<TiffHandleState*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    TiffHandleState& s = State(handle);
    if (size <= 0) return 0;
    uint64_t total = s.source ? s.source->Size() : s.memory->size();
    if (s.position >= total) return 0;
    // A read that crosses the end is cut short: at position 90 of 100, a request for 20 bytes
    // gives 10.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), total - s.position));
    if (s.source) {
        if (!s.source->ReadAt(s.position, buffer, n)) return -1;
    } else {
        std::memcpy(buffer, s.memory->data() + s.position, n);
    }
    s.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    TiffHandleState& s = State(handle);
    if (!s.memory || size < 0) return -1;
    try {
        const uint64_t end = s.position + static_cast<uint64_t>(size);
        // The vector grows only when a write passes its end, so patching an earlier offset
        // overwrites in place. Bytes added by a seek past the end are zero.
        if (end > s.memory->size()) s.memory->resize(static_cast<size_t>(end));
    } catch (const std::exception&) {
        return -1;
    }
    std::memcpy(s.memory->data() + s.position, buffer, static_cast<size_t>(size));
    s.position += static_cast<uint64_t>(size);
    return size;
}

uint64_t SizeProc(thandle_t handle) {
    TiffHandleState& s = State(handle);
    return s.source ? s.source->Size() : s.memory->size();
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    TiffHandleState& s = State(handle);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.position : SizeProc(handle);
    s.position = base + offset;  // beyond the end is allowed: a write there fills the gap
    return s.position;
}

int CloseProc(thandle_t) { return 0; }
// Reporting no mapping makes libtiff fetch its data through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* data, const char* module, const char* format, va_list args) {
    auto* s = static_cast<TiffHandleState*>(data);
    if (s && s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        // Control characters such as line breaks become spaces, which keeps the message on one
        // line.
        for (char* c = text; *c; ++c)
            if (static_cast<unsigned char>(*c) < 0x20) *c = ' ';
        s->error = module && *module ? std::string(module) + ": " + text : text;
    }
    // A nonzero result tells libtiff the message is dealt with, so it does not go on to the global
    // handler.
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TiffHandle::~TiffHandle() {
    if (tiff_) TIFFCleanup(tiff_);
}

bool TiffHandle::Open(const char* mode) {
    // Messages libtiff gives before a handle exists have nowhere to go but the console: none.
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &state_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &state_);
    tiff_ = TIFFClientOpenExt("image", mode, &state_, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                              UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff_ != nullptr;
}

bool TiffHandle::OpenRead(const ByteSource& source) {
    state_.source = &source;
    // The m in the mode turns off memory mapping.
    return Open("rm");
}

bool TiffHandle::OpenWrite(std::vector<uint8_t>& memory) {
    state_.memory = &memory;
    return Open("wm");
}

bool TiffHandle::Close() {
    if (!tiff_) return false;
    const bool ok = TIFFWriteDirectory(tiff_) && TIFFFlush(tiff_);
    TIFFCleanup(tiff_);
    tiff_ = nullptr;
    // An error libtiff reported earlier counts as a failure even when both final calls succeed.
    return ok && state_.error.empty();
}

// The stand-in bitmap library: what a filter calls on its frame.
// The per-call paths do no allocation, locking or lookup: a few compares, a counter and a copy.
#include "store.h"

#include <cstring>

using bmm::FrameStore;

namespace bmm {

const FrameStore* LoggedStore = nullptr;
HostCall* CallLog = nullptr;
int64_t CallLogCapacity = 0;
int64_t CallsLogged = 0;

}  // namespace bmm

namespace {

inline void LogCall(const FrameStore* store, HostCall::Kind kind, int x, int y, int count) {
    if (store != bmm::LoggedStore) return;
    if (bmm::CallsLogged < bmm::CallLogCapacity) bmm::CallLog[bmm::CallsLogged] = {kind, x, y, count};
    ++bmm::CallsLogged;
}

// The run must lie inside the frame; a run of 0 pixels inside a row succeeds.
inline bool RunInside(const bmm::Info& info, int x, int y, int count) {
    return y >= 0 && y < info.height && x >= 0 && count >= 0 && count <= info.width - x;
}

// Two filters move every pixel by itself: a single pixel is copied inline, without a call to memcpy.
inline void CopyRun(BMM_Color_64* to, const BMM_Color_64* from, int count) {
    if (count == 1) {
        *to = *from;
    } else {
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(BMM_Color_64));
    }
}

// Two filters move every pixel by itself, millions of calls a frame: with nothing armed or logged,
// a single pixel inside the frame costs only its counters and the copy. Everything else is checked,
// logged and counted in full, out of line, so that the short path needs no stack frame.
inline bool ShortPath(const FrameStore& store, int x, int y, int count, const void* pixel) {
    return count == 1 && store.plain && pixel && static_cast<unsigned>(x) < store.info.width &&
           static_cast<unsigned>(y) < store.info.height;
}

inline BMM_Color_64* PixelAt(const FrameStore& store, int x, int y) {
    return store.pixels + static_cast<size_t>(y) * store.info.width + x;
}

// The calls in full: log, injected faults, bounds, counters and the copy.
[[gnu::noinline]] int Read(FrameStore& store, int x, int y, int count, BMM_Color_64* out) {
    ++store.reads;
    LogCall(&store, HostCall::Read, x, y, count);
    if (store.reads == store.failReadAtCall || y == store.failReadAtRow) return 0;
    if (!out || !RunInside(store.info, x, y, count)) return 0;
    store.readPixels += count;
    CopyRun(out, PixelAt(store, x, y), count);
    return 1;
}

[[gnu::noinline]] int ReadAlt(FrameStore& store, int x, int y, int count, BMM_Color_64* out) {
    ++store.readAlts;
    LogCall(&store, HostCall::ReadAlt, x, y, count);
    if (store.readAlts == store.failReadAltAtCall || y == store.failReadAltAtRow) return 0;
    if (!out || !RunInside(store.info, x, y, count)) return 0;
    store.readAltPixels += count;
    CopyRun(out, PixelAt(store, x, y), count);
    return 1;
}

[[gnu::noinline]] int Write(FrameStore& store, int x, int y, int count, const BMM_Color_64* in) {
    ++store.writes;
    LogCall(&store, HostCall::Write, x, y, count);
    if (store.writes == store.failWriteAtCall || y == store.failWriteAtRow) return 0;
    if (!in || !RunInside(store.info, x, y, count)) return 0;
    store.writePixels += count;
    CopyRun(PixelAt(store, x, y), in, count);
    return 1;
}

}  // namespace

uint16_t BitmapInfo::Width() const { return static_cast<const bmm::Info*>(this)->width; }
uint16_t BitmapInfo::Height() const { return static_cast<const bmm::Info*>(this)->height; }

const BitmapInfo& PixelStore::Description() const { return static_cast<const FrameStore*>(this)->info; }

int PixelStore::ReadPixelRun(int x, int y, int count, BMM_Color_64* out) {
    FrameStore& store = *static_cast<FrameStore*>(this);
    if (!ShortPath(store, x, y, count, out)) return Read(store, x, y, count, out);
    ++store.reads;
    ++store.readPixels;
    *out = *PixelAt(store, x, y);
    return 1;
}

int PixelStore::ReadPixelRunAlt(int x, int y, int count, BMM_Color_64* out) {
    FrameStore& store = *static_cast<FrameStore*>(this);
    if (!ShortPath(store, x, y, count, out)) return ReadAlt(store, x, y, count, out);
    ++store.readAlts;
    ++store.readAltPixels;
    *out = *PixelAt(store, x, y);
    return 1;
}

void* PixelStore::ChannelData(uint32_t mask, uint32_t* type) {
    FrameStore& store = *static_cast<FrameStore*>(this);
    void* channel = nullptr;
    uint32_t code = 0;
    if (mask == CHANNEL_OBJECT_ID) {
        channel = store.objectIds;
        code = 2;  // 16-bit entries
    } else if (mask == CHANNEL_MATERIAL_ID) {
        channel = store.materialIds;
        code = 1;  // 8-bit entries
    }
    if (type) *type = channel ? code : 0;
    return channel;
}

PixelStore* Bitmap::Store() const { return static_cast<const bmm::Frame*>(this)->store; }

int Bitmap::PutPixels(int x, int y, int count, BMM_Color_64* in) {
    bmm::FrameStore* store = static_cast<bmm::Frame*>(this)->store;
    if (!store) return 0;
    if (!ShortPath(*store, x, y, count, in)) return Write(*store, x, y, count, in);
    ++store->writes;
    ++store->writePixels;
    *PixelAt(*store, x, y) = *in;
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) bmm::OfferProbe();
    return TRUE;
}

// The stand-in bitmap library: in-memory frames with optional G-buffer channels.
// The per-call paths do no allocation, locking or lookup: a few compares, a counter and a copy.
#include "bmm_host.h"

#include <cstring>
#include <new>

namespace {

size_t PageSize() {
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return size;
}

// Zero-filled memory whose last byte lies just before an inaccessible page.
void* GuardedAlloc(size_t bytes) {
    const size_t page = PageSize();
    const size_t span = (bytes + page - 1) / page * page;
    char* base = static_cast<char*>(VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base) return nullptr;
    DWORD old;
    VirtualProtect(base + span, page, PAGE_NOACCESS, &old);
    return base + span - bytes;
}

void GuardedFree(void* block) {
    if (!block) return;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(block, &info, sizeof info)) VirtualFree(info.AllocationBase, 0, MEM_RELEASE);
}

size_t PixelCount(const BitmapInfo& info) {
    return static_cast<size_t>(info.Width()) * info.Height();
}

// The one logged store; null when nothing is logged.
const PixelStore* LoggedStore = nullptr;
HostCall* CallLog = nullptr;
int64_t CallLogCapacity = 0;
int64_t CallsLogged = 0;

inline void LogCall(const PixelStore* store, HostCall::Kind kind, int x, int y, int count) {
    if (store != LoggedStore) return;
    if (CallsLogged < CallLogCapacity) CallLog[CallsLogged] = {kind, x, y, count};
    ++CallsLogged;
}

}  // namespace

uint16_t BitmapInfo::Width() const { return width_; }
uint16_t BitmapInfo::Height() const { return height_; }

const BitmapInfo& PixelStore::Description() const { return info_; }

// The run must lie inside the frame; a run of 0 pixels inside a row succeeds.
static inline bool RunInside(const BitmapInfo& info, int x, int y, int count) {
    return y >= 0 && y < info.Height() && x >= 0 && count >= 0 && count <= info.Width() - x;
}

// Two filters move every pixel by itself: a single pixel is copied inline, without a call to memcpy.
static inline void CopyRun(BMM_Color_64* to, const BMM_Color_64* from, int count) {
    if (count == 1) {
        *to = *from;
    } else {
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(BMM_Color_64));
    }
}

// Two filters move every pixel by itself, millions of calls a frame: with nothing armed or logged,
// a single pixel inside the frame costs only its counters and the copy. Everything else is checked,
// logged and counted in full, out of line, so that the short path needs no stack frame.
static inline bool ShortPath(bool plain, const BitmapInfo& info, int x, int y, int count, const void* pixel) {
    return count == 1 && plain && pixel && static_cast<unsigned>(x) < info.Width() &&
           static_cast<unsigned>(y) < info.Height();
}

int PixelStore::ReadPixelRun(int x, int y, int count, BMM_Color_64* out) {
    if (!ShortPath(plain_, info_, x, y, count, out)) return BitmapHost::Read(this, x, y, count, out);
    ++reads_;
    ++readPixels_;
    *out = pixels_[static_cast<size_t>(y) * info_.Width() + x];
    return 1;
}

int PixelStore::ReadPixelRunAlt(int x, int y, int count, BMM_Color_64* out) {
    if (!ShortPath(plain_, info_, x, y, count, out)) return BitmapHost::ReadAlt(this, x, y, count, out);
    ++readAlts_;
    ++readAltPixels_;
    *out = pixels_[static_cast<size_t>(y) * info_.Width() + x];
    return 1;
}

int PixelStore::Write(int x, int y, int count, const BMM_Color_64* in) {
    if (!ShortPath(plain_, info_, x, y, count, in)) return BitmapHost::Write(this, x, y, count, in);
    ++writes_;
    ++writePixels_;
    pixels_[static_cast<size_t>(y) * info_.Width() + x] = *in;
    return 1;
}

[[gnu::noinline]] int BitmapHost::Read(PixelStore* store, int x, int y, int count, BMM_Color_64* out) {
    ++store->reads_;
    LogCall(store, HostCall::Read, x, y, count);
    if (store->reads_ == store->failReadAtCall_ || y == store->failReadAtRow_) return 0;
    if (!out || !RunInside(store->info_, x, y, count)) return 0;
    store->readPixels_ += count;
    CopyRun(out, store->pixels_ + static_cast<size_t>(y) * store->info_.Width() + x, count);
    return 1;
}

[[gnu::noinline]] int BitmapHost::ReadAlt(PixelStore* store, int x, int y, int count, BMM_Color_64* out) {
    ++store->readAlts_;
    LogCall(store, HostCall::ReadAlt, x, y, count);
    if (store->readAlts_ == store->failReadAltAtCall_ || y == store->failReadAltAtRow_) return 0;
    if (!out || !RunInside(store->info_, x, y, count)) return 0;
    store->readAltPixels_ += count;
    CopyRun(out, store->pixels_ + static_cast<size_t>(y) * store->info_.Width() + x, count);
    return 1;
}

[[gnu::noinline]] int BitmapHost::Write(PixelStore* store, int x, int y, int count, const BMM_Color_64* in) {
    ++store->writes_;
    LogCall(store, HostCall::Write, x, y, count);
    if (store->writes_ == store->failWriteAtCall_ || y == store->failWriteAtRow_) return 0;
    if (!in || !RunInside(store->info_, x, y, count)) return 0;
    store->writePixels_ += count;
    CopyRun(store->pixels_ + static_cast<size_t>(y) * store->info_.Width() + x, in, count);
    return 1;
}

void* PixelStore::ChannelData(uint32_t mask, uint32_t* type) {
    void* channel = nullptr;
    uint32_t code = 0;
    if (mask == CHANNEL_OBJECT_ID) {
        channel = objectIds_;
        code = 2;  // 16-bit entries
    } else if (mask == CHANNEL_MATERIAL_ID) {
        channel = materialIds_;
        code = 1;  // 8-bit entries
    }
    if (type) *type = channel ? code : 0;
    return channel;
}

PixelStore* Bitmap::Store() const { return store_; }

int Bitmap::PutPixels(int x, int y, int count, BMM_Color_64* in) {
    return store_ ? store_->Write(x, y, count, in) : 0;
}

Bitmap* BitmapHost::Create(uint16_t width, uint16_t height) {
    Bitmap* bitmap = new (std::nothrow) Bitmap;
    PixelStore* store = new (std::nothrow) PixelStore;
    const size_t bytes = static_cast<size_t>(width) * height * sizeof(BMM_Color_64);
    BMM_Color_64* pixels = static_cast<BMM_Color_64*>(GuardedAlloc(bytes));
    if (!bitmap || !store || !pixels) {
        GuardedFree(pixels);
        delete store;
        delete bitmap;
        return nullptr;
    }
    store->info_.width_ = width;
    store->info_.height_ = height;
    store->pixels_ = pixels;
    bitmap->store_ = store;
    return bitmap;
}

Bitmap* BitmapHost::CreateWithoutStore() { return new (std::nothrow) Bitmap; }

void BitmapHost::Destroy(Bitmap* bitmap) {
    if (!bitmap) return;
    if (PixelStore* store = bitmap->store_) {
        if (store == LoggedStore) LogCalls(nullptr, nullptr, 0);
        GuardedFree(store->pixels_);
        GuardedFree(store->objectIds_);
        GuardedFree(store->materialIds_);
        delete store;
    }
    delete bitmap;
}

BMM_Color_64* BitmapHost::Pixels(Bitmap* bitmap) {
    return bitmap && bitmap->store_ ? bitmap->store_->pixels_ : nullptr;
}

uint16_t* BitmapHost::AddObjectChannel(Bitmap* bitmap) {
    PixelStore* store = bitmap ? bitmap->store_ : nullptr;
    if (!store) return nullptr;
    if (!store->objectIds_)
        store->objectIds_ = static_cast<uint16_t*>(GuardedAlloc(PixelCount(store->info_) * sizeof(uint16_t)));
    return store->objectIds_;
}

uint8_t* BitmapHost::AddMaterialChannel(Bitmap* bitmap) {
    PixelStore* store = bitmap ? bitmap->store_ : nullptr;
    if (!store) return nullptr;
    if (!store->materialIds_) store->materialIds_ = static_cast<uint8_t*>(GuardedAlloc(PixelCount(store->info_)));
    return store->materialIds_;
}

uint16_t* BitmapHost::ObjectChannel(Bitmap* bitmap) {
    return bitmap && bitmap->store_ ? bitmap->store_->objectIds_ : nullptr;
}

uint8_t* BitmapHost::MaterialChannel(Bitmap* bitmap) {
    return bitmap && bitmap->store_ ? bitmap->store_->materialIds_ : nullptr;
}

void BitmapHost::SetFaults(Bitmap* bitmap, const FaultPlan& plan) {
    PixelStore* store = bitmap ? bitmap->store_ : nullptr;
    if (!store) return;
    store->failReadAtCall_ = plan.readFailsAtCall;
    store->failReadAltAtCall_ = plan.readAltFailsAtCall;
    store->failWriteAtCall_ = plan.writeFailsAtCall;
    store->failReadAtRow_ = plan.readFailsAtRow;
    store->failReadAltAtRow_ = plan.readAltFailsAtRow;
    store->failWriteAtRow_ = plan.writeFailsAtRow;
    store->plain_ = IsPlain(store);
}

bool BitmapHost::IsPlain(const PixelStore* store) {
    return store != LoggedStore && store->failReadAtCall_ == 0 && store->failReadAltAtCall_ == 0 &&
           store->failWriteAtCall_ == 0 && store->failReadAtRow_ == -1 && store->failReadAltAtRow_ == -1 &&
           store->failWriteAtRow_ == -1;
}

HostCallCounts BitmapHost::Counts(const Bitmap* bitmap) {
    const PixelStore* store = bitmap ? bitmap->store_ : nullptr;
    if (!store) return {};
    return {store->reads_, store->readAlts_, store->writes_,
            store->readPixels_, store->readAltPixels_, store->writePixels_};
}

void BitmapHost::ResetCounts(Bitmap* bitmap) {
    PixelStore* store = bitmap ? bitmap->store_ : nullptr;
    if (!store) return;
    store->reads_ = store->readAlts_ = store->writes_ = 0;
    store->readPixels_ = store->readAltPixels_ = store->writePixels_ = 0;
}

void BitmapHost::LogCalls(Bitmap* bitmap, HostCall* log, int64_t capacity) {
    PixelStore* previous = const_cast<PixelStore*>(LoggedStore);
    LoggedStore = bitmap && log ? bitmap->store_ : nullptr;
    if (previous) previous->plain_ = IsPlain(previous);
    if (LoggedStore) bitmap->store_->plain_ = false;
    CallLog = LoggedStore ? log : nullptr;
    CallLogCapacity = LoggedStore ? capacity : 0;
    CallsLogged = 0;
}

int64_t BitmapHost::LoggedCalls() { return CallsLogged; }

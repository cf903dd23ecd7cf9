// The stand-in bitmap library's frames: pixels and G-buffer channels, each ending at a guard page.
#include "bmm_host.h"
#include "store.h"

#include <new>

using bmm::FrameStore;
using bmm::StoreOf;

namespace {

size_t PageSize() {
    // Asked once, at the first call; later calls reuse the stored value.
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
    // Rounded up to whole pages: with 4096-byte pages, 5000 bytes span 8192, and the block starts
    // 3192 bytes in. For 0 bytes the span is 0 and the result points at the guard page itself.
    const size_t span = (bytes + page - 1) / page * page;
    char* base = static_cast<char*>(VirtualAlloc(nullptr, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base) return nullptr;
    // Without its guard page an overrun would pass silently: no guard, no memory.
    DWORD old;
    if (!VirtualProtect(base + span, page, PAGE_NOACCESS, &old)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    return base + span - bytes;
}

void GuardedFree(void* block) {
    if (!block) return;
    MEMORY_BASIC_INFORMATION info;
    // The block usually starts inside its first page, but MEM_RELEASE takes only the base of the
    // reservation, so the base is looked up first.
    if (VirtualQuery(block, &info, sizeof info)) VirtualFree(info.AllocationBase, 0, MEM_RELEASE);
}

// Widened before multiplying: 65535 x 65535 does not fit the int that two uint16_t values would be
// multiplied in.
size_t PixelCount(const FrameStore& store) { return static_cast<size_t>(store.info.width) * store.info.height; }

}  // namespace

Bitmap* BitmapHost::Create(uint16_t width, uint16_t height) {
    auto* frame = new (std::nothrow) bmm::Frame;
    auto* store = new (std::nothrow) FrameStore;
    const size_t bytes = static_cast<size_t>(width) * height * sizeof(BMM_Color_64);
    auto* pixels = static_cast<BMM_Color_64*>(GuardedAlloc(bytes));
    // All three are attempted before the test, so any mix may be null here; each of the frees
    // accepts null.
    if (!frame || !store || !pixels) {
        GuardedFree(pixels);
        delete store;
        delete frame;
        return nullptr;
    }
    store->info.width = width;
    store->info.height = height;
    store->pixels = pixels;
    frame->store = store;
    return frame;
}

Bitmap* BitmapHost::CreateWithoutStore() { return new (std::nothrow) bmm::Frame; }

void BitmapHost::Destroy(Bitmap* bitmap) {
    if (!bitmap) return;
    auto* frame = static_cast<bmm::Frame*>(bitmap);
    if (FrameStore* store = frame->store) {
        // The log must let go of a store before it is deleted, or LoggedStore would dangle and
        // could match a later store at the same address.
        if (store == bmm::LoggedStore) {
            bmm::LoggedStore = nullptr;
            bmm::CallLog = nullptr;
            bmm::CallLogCapacity = bmm::CallsLogged = 0;
        }
        GuardedFree(store->pixels);
        GuardedFree(store->objectIds);
        GuardedFree(store->materialIds);
        delete store;
    }
    delete frame;
}

BMM_Color_64* BitmapHost::Pixels(Bitmap* bitmap) {
    FrameStore* store = StoreOf(bitmap);
    return store ? store->pixels : nullptr;
}

uint16_t* BitmapHost::AddObjectChannel(Bitmap* bitmap) {
    FrameStore* store = StoreOf(bitmap);
    if (!store) return nullptr;
    // A channel already there is kept with its contents. After a failed allocation the pointer
    // stays null, so a later call tries again.
    if (!store->objectIds)
        store->objectIds = static_cast<uint16_t*>(GuardedAlloc(PixelCount(*store) * sizeof(uint16_t)));
    return store->objectIds;
}

uint8_t* BitmapHost::AddMaterialChannel(Bitmap* bitmap) {
    FrameStore* store = StoreOf(bitmap);
    if (!store) return nullptr;
    if (!store->materialIds) store->materialIds = static_cast<uint8_t*>(GuardedAlloc(PixelCount(*store)));
    return store->materialIds;
}

uint16_t* BitmapHost::ObjectChannel(Bitmap* bitmap) {
    FrameStore* store = StoreOf(bitmap);
    return store ? store->objectIds : nullptr;
}

uint8_t* BitmapHost::MaterialChannel(Bitmap* bitmap) {
    FrameStore* store = StoreOf(bitmap);
    return store ? store->materialIds : nullptr;
}

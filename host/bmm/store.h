// The stand-in bitmap library's own frame objects, behind the classes a filter sees.
#pragma once

#include "bmm_probe_calls.h"

namespace bmm {

struct Info final : BitmapInfo {
    uint16_t width = 0;
    uint16_t height = 0;
};

struct FrameStore final : PixelStore {
    Info info;
    BMM_Color_64* pixels = nullptr;
    uint16_t* objectIds = nullptr;
    uint8_t* materialIds = nullptr;
    // Call counters and injected faults (0 or -1: none).
    int64_t reads = 0, readAlts = 0, writes = 0;
    int64_t readPixels = 0, readAltPixels = 0, writePixels = 0;
    int64_t failReadAtCall = 0, failReadAltAtCall = 0, failWriteAtCall = 0;
    int32_t failReadAtRow = -1, failReadAltAtRow = -1, failWriteAtRow = -1;
    bool plain = true;  // no fault armed and no call log: single pixels take the short path
};

struct Frame final : Bitmap {
    FrameStore* store = nullptr;
};

inline FrameStore* StoreOf(Bitmap* bitmap) { return bitmap ? static_cast<Frame*>(bitmap)->store : nullptr; }
inline const FrameStore* StoreOf(const Bitmap* bitmap) {
    return bitmap ? static_cast<const Frame*>(bitmap)->store : nullptr;
}

// The one logged store and its log; null when nothing is logged.
extern const FrameStore* LoggedStore;
extern HostCall* CallLog;
extern int64_t CallLogCapacity;
extern int64_t CallsLogged;

// Nothing armed and not logged: the store's single-pixel calls may take the short path.
bool IsPlain(const FrameStore& store);
// Hands the probe calls to a program that exports their slot.
void OfferProbe();

}  // namespace bmm

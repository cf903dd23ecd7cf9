// The stand-in bitmap library's host side: making frames, injecting faults, counting calls.
#pragma once

#include "host_image.h"

// A read or write that fails: at the n-th call of its kind (1-based, 0 never) or on a row (-1 never).
struct FaultPlan {
    int64_t readFailsAtCall = 0;
    int64_t readAltFailsAtCall = 0;
    int64_t writeFailsAtCall = 0;
    int32_t readFailsAtRow = -1;
    int32_t readAltFailsAtRow = -1;
    int32_t writeFailsAtRow = -1;
};

// Calls the filter made, and the pixels they moved.
struct HostCallCounts {
    int64_t reads, readAlts, writes;
    int64_t readPixels, readAltPixels, writePixels;
};

// One call the filter made on a logged bitmap, in call order.
struct HostCall {
    enum Kind : int32_t { Read, ReadAlt, Write } kind;
    int32_t x, y, count;
    bool operator==(const HostCall&) const = default;
};

struct BMM_API BitmapHost {
    // A frame of zero pixels (alpha 0), with a store; null when memory runs out.
    static Bitmap* Create(uint16_t width, uint16_t height);
    // A bitmap without a pixel store.
    static Bitmap* CreateWithoutStore();
    static void Destroy(Bitmap* bitmap);

    // Row-major, width entries per row. Each allocation ends at a guard page, so an overrun faults.
    static BMM_Color_64* Pixels(Bitmap* bitmap);
    static uint16_t* AddObjectChannel(Bitmap* bitmap);   // zero-filled; the existing one if present
    static uint8_t* AddMaterialChannel(Bitmap* bitmap);
    static uint16_t* ObjectChannel(Bitmap* bitmap);      // null when absent
    static uint8_t* MaterialChannel(Bitmap* bitmap);

    static void SetFaults(Bitmap* bitmap, const FaultPlan& plan);
    static HostCallCounts Counts(const Bitmap* bitmap);
    static void ResetCounts(Bitmap* bitmap);

    // Logs every call on one bitmap (one at a time) into log[0, capacity); later calls are only
    // counted. A null bitmap stops logging. Unlogged bitmaps pay one compare per call.
    static void LogCalls(Bitmap* bitmap, HostCall* log, int64_t capacity);
    // Calls made on the logged bitmap since LogCalls, those beyond the capacity included.
    static int64_t LoggedCalls();

private:
    friend class PixelStore;
    // Nothing armed and not logged: the store's single-pixel calls may take the short path.
    static bool IsPlain(const PixelStore* store);
    // The calls in full: log, injected faults, bounds, counters and the copy.
    static int Read(PixelStore* store, int x, int y, int count, BMM_Color_64* out);
    static int ReadAlt(PixelStore* store, int x, int y, int count, BMM_Color_64* out);
    static int Write(PixelStore* store, int x, int y, int count, const BMM_Color_64* in);
};

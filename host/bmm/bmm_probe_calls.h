// What the stand-in bitmap library hands to a program that watches it (the tests, the benchmark):
// injected faults, call counters and a call log. None of it is exported: the library hands the table
// over only when the program exports a slot of this name, which a real host does not.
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

struct BitmapProbeCalls {
    void (*setFaults)(Bitmap* bitmap, const FaultPlan& plan);
    HostCallCounts (*counts)(const Bitmap* bitmap);
    void (*resetCounts)(Bitmap* bitmap);
    void (*logCalls)(Bitmap* bitmap, HostCall* log, int64_t capacity);
    int64_t (*loggedCalls)();
};

// The exported `const BitmapProbeCalls*` the library fills in when it is loaded.
constexpr char kBitmapProbeSlot[] = "KorvoBitmapProbe";

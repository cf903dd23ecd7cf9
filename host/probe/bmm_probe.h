// Watching the stand-in bitmap library from a test or the benchmark: injected faults, call counters
// and a call log. Linked only into programs that watch the stand-in, never into a shipped one.
#pragma once

#include "bmm_probe_calls.h"

struct BitmapProbe {
    static void SetFaults(Bitmap* bitmap, const FaultPlan& plan);
    static HostCallCounts Counts(const Bitmap* bitmap);
    static void ResetCounts(Bitmap* bitmap);

    // Logs every call on one bitmap (one at a time) into log[0, capacity); later calls are only
    // counted. A null bitmap stops logging. Unlogged bitmaps pay one compare per call.
    static void LogCalls(Bitmap* bitmap, HostCall* log, int64_t capacity);
    // Calls made on the logged bitmap since LogCalls, those beyond the capacity included.
    static int64_t LoggedCalls();
};

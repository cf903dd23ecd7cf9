// The stand-in bitmap library's side of the probe: faults, counters and the call log, reached only
// through the table it hands to a program that exports the slot for it.
#include "store.h"

using bmm::FrameStore;
using bmm::StoreOf;

namespace {

void SetFaults(Bitmap* bitmap, const FaultPlan& plan) {
    FrameStore* store = StoreOf(bitmap);
    if (!store) return;
    store->failReadAtCall = plan.readFailsAtCall;
    store->failReadAltAtCall = plan.readAltFailsAtCall;
    store->failWriteAtCall = plan.writeFailsAtCall;
    store->failReadAtRow = plan.readFailsAtRow;
    store->failReadAltAtRow = plan.readAltFailsAtRow;
    store->failWriteAtRow = plan.writeFailsAtRow;
    store->plain = bmm::IsPlain(*store);
}

HostCallCounts Counts(const Bitmap* bitmap) {
    const FrameStore* store = StoreOf(bitmap);
    if (!store) return {};
    return {store->reads, store->readAlts, store->writes, store->readPixels, store->readAltPixels, store->writePixels};
}

void ResetCounts(Bitmap* bitmap) {
    FrameStore* store = StoreOf(bitmap);
    if (!store) return;
    store->reads = store->readAlts = store->writes = 0;
    store->readPixels = store->readAltPixels = store->writePixels = 0;
}

// Logs every call on one bitmap at a time; a null bitmap or log stops logging.
void LogCalls(Bitmap* bitmap, HostCall* log, int64_t capacity) {
    FrameStore* previous = const_cast<FrameStore*>(bmm::LoggedStore);
    FrameStore* next = log ? StoreOf(bitmap) : nullptr;
    bmm::LoggedStore = next;
    if (previous) previous->plain = bmm::IsPlain(*previous);
    if (next) next->plain = false;
    bmm::CallLog = next ? log : nullptr;
    bmm::CallLogCapacity = next ? capacity : 0;
    bmm::CallsLogged = 0;
}

int64_t LoggedCalls() { return bmm::CallsLogged; }

constexpr BitmapProbeCalls kCalls{&SetFaults, &Counts, &ResetCounts, &LogCalls, &LoggedCalls};

}  // namespace

bool bmm::IsPlain(const FrameStore& store) {
    return &store != LoggedStore && store.failReadAtCall == 0 && store.failReadAltAtCall == 0 &&
           store.failWriteAtCall == 0 && store.failReadAtRow == -1 && store.failReadAltAtRow == -1 &&
           store.failWriteAtRow == -1;
}

void bmm::OfferProbe() {
    // Only a program that watches the stand-in exports the slot; a host and a plug-in never reach these.
    FARPROC slot = GetProcAddress(GetModuleHandleA(nullptr), kBitmapProbeSlot);
    if (slot) *reinterpret_cast<const BitmapProbeCalls**>(slot) = &kCalls;
}

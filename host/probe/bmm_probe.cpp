#include "bmm_probe.h"

#include "probe_slot.h"

#include <string_view>

// Filled in by bmm.dll when it is loaded; constant-initialised, so the program's start-up leaves it alone.
extern "C" {
__declspec(dllexport) constinit const BitmapProbeCalls* KorvoBitmapProbe = nullptr;
}

static_assert(std::string_view(kBitmapProbeSlot) == "KorvoBitmapProbe");

namespace {

const BitmapProbeCalls& Calls() { return HandedOver(KorvoBitmapProbe, "bmm.dll"); }

}  // namespace

void BitmapProbe::SetFaults(Bitmap* bitmap, const FaultPlan& plan) { Calls().setFaults(bitmap, plan); }
HostCallCounts BitmapProbe::Counts(const Bitmap* bitmap) { return Calls().counts(bitmap); }
void BitmapProbe::ResetCounts(Bitmap* bitmap) { Calls().resetCounts(bitmap); }
void BitmapProbe::LogCalls(Bitmap* bitmap, HostCall* log, int64_t capacity) { Calls().logCalls(bitmap, log, capacity); }
int64_t BitmapProbe::LoggedCalls() { return Calls().loggedCalls(); }

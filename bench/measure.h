// Timing one case on one frame: the filter's Process beside one memcpy of the frame and beside its
// host-call floor, each from a fresh copy of the frame, with the plug-in's peak heap.
#pragma once

#include "bmm_host.h"
#include "bmm_probe.h"
#include "cases.h"
#include "plugin_library.h"
#include "progress_window.h"
#include "scene.h"

#include <cstdint>
#include <string>

// One frame size: the pristine picture, and the frame the filters work on (with both id channels).
struct Frame {
    uint16_t width = 0, height = 0;
    size_t bytes = 0;
    Bitmap* master = nullptr;
    Bitmap* work = nullptr;
    SceneCoverage coverage{};

    void Refresh() const;
};

bool MakeFrame(Frame& frame, uint16_t width, uint16_t height);
void DestroyFrame(Frame& frame);

// What one Process sent to the host: calls and pixels per kind, and messages.
struct CallPattern {
    HostCallCounts counts{};
    int64_t progress = 0, queries = 0;
    bool operator==(const CallPattern& other) const;
};

struct Result {
    std::string name;
    int width = 0, height = 0;
    std::string status = "ok";  // ok, or what went wrong (a plug-in that cannot be loaded: "missing")
    std::string note;
    double medianMs = 0, minMs = 0, memcpyMs = 0, floorMs = 0, floorMinMs = 0;
    int64_t peakBytes = 0;
    CallPattern pattern;
    bool floorExact = true;  // the floor replayed exactly the filter's calls and messages
    int64_t floorSteps = 0;  // runs and message groups the floor is made of
    double memcpyTarget = 0;

    bool measured() const { return status == "ok"; }
    double megapixelsPerSecond() const { return medianMs > 0 ? width * double(height) / medianMs / 1000 : 0; }
    double memcpyRatio() const { return memcpyMs > 0 ? medianMs / memcpyMs : 0; }
    double floorRatio() const { return floorMs > 0 ? medianMs / floorMs : 0; }
    bool targeted() const { return width == 3840 && height == 2160; }
};

// `window` answers both messages at once and never asks for an abort.
Result Measure(const Case& benchCase, Library& library, const Frame& frame, kit::ProgressWindow& window, int runs);

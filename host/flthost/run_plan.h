// A run as the command line asks for it, checked whole before the first frame.
#pragma once

#include "cli.h"
#include "image_files.h"
#include "paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a G-buffer channel comes from when the filter asks for it.
struct IdSource {
    Pattern pattern;
    IdPass pass = IdPass::Object;
    bool given = false;
    std::string channel;  // --object-id-channel / --material-id-channel: a channel by name
};

struct RunPlan {
    Pattern in, out;
    ImageFormat format = ImageFormat::Png;
    std::optional<ExrPixel> exrPixel;              // none: the input's (float for a PNG input)
    int pngLevel = WriteOptions{}.pngLevel;        // zlib's level for a PNG output
    int jpegQuality = WriteOptions{}.jpegQuality;  // a JPEG output's quality, 1..100
    std::string layer;                             // the EXR layer of the colour; empty: the usual one
    ColourMode colour = ColourMode::Auto;
    bool sequence = false;
    std::vector<uint64_t> frames{0};  // the frame numbers in order; one 0 for a single frame
    IdSource objectIds{{}, IdPass::Object, false, {}};
    IdSource materialIds{{}, IdPass::Material, false, {}};
    bool withoutIds = false;
    bool requireIds = false;  // a channel no input has fails the frame
    bool quiet = false;
    bool skipExisting = false;
    std::vector<QueueEntry> queue;  // the filters in order, the first being the command's plug-in
    unsigned jobs = 1;              // frames at once
    bool jobsGiven = false;
    unsigned codecThreads = 0;  // the widest a frame's reader or writer may go (the cores)
    std::optional<std::string> log, report;
    uint64_t abortAfter = 0;  // 0: never
};

// Reads the run's options into plan; returns the exit status (kSuccess when the run can start).
int PlanRun(const Options& options, RunPlan& plan);

// The default number of frames at once: one per core, but no more than the memory left free
// holds, each frame taking FrameBytes and the codecs' working bytes of the first input. KORVO_MEMORY_LIMIT
// (bytes, as bin/flthost passes a cgroup's limit) caps the memory too.
unsigned JobsThatFit(uint64_t frameBytes, unsigned cores, uint64_t freeBytes);
// What one frame of width x height and its id channels take while it is done.
uint64_t FrameBytes(uint32_t width, uint32_t height, bool ids);
// The memory left free on this machine, or KORVO_MEMORY_LIMIT when that is lower.
uint64_t FreeMemory();

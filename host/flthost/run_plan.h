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

enum class ColourMode { Auto, None };

struct RunPlan {
    Pattern in, out;
    ImageFormat format = ImageFormat::Png;
    std::optional<ExrPixel> exrPixel;  // none: the input's (float for a PNG input)
    int pngLevel = WriteOptions{}.pngLevel;  // zlib's level for a PNG output
    int jpegQuality = WriteOptions{}.jpegQuality;
    std::string layer;                       // an EXR input's colour layer; empty: the default
    ColourMode colour = ColourMode::Auto;
    bool sequence = false;
    uint64_t first = 0, last = 0;  // the frame numbers; 0 and 0 for a single frame
    IdSource objectIds{{}, IdPass::Object, false, {}};
    IdSource materialIds{{}, IdPass::Material, false, {}};
    bool withoutIds = false;
    bool quiet = false;
    bool skipExisting = false;
    std::vector<QueueEntry> queue;  // the filters in order, the first being the command's plug-in
    unsigned jobs = 1;              // frames at once
    unsigned codecThreads = 0;      // each frame's reader and writer: the cores left to one worker
    std::optional<std::string> log;
    uint64_t abortAfter = 0;  // 0: never
};

// Reads the run's options into plan; returns the exit status (kSuccess when the run can start).
int PlanRun(const Options& options, RunPlan& plan);

// A run as the command line asks for it, checked whole before the first frame.
#pragma once

#include "cli.h"
#include "image_io.h"
#include "paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a G-buffer channel comes from when the filter asks for it.
struct IdSource {
    Pattern pattern;
    IdKind kind = IdKind::Object;
    bool given = false;
};

struct RunPlan {
    Pattern in, out;
    OutputFormat format = OutputFormat::Unknown;
    bool sequence = false;
    uint64_t first = 0, last = 0;  // the frame numbers; 0 and 0 for a single frame
    IdSource objectIds{{}, IdKind::Object, false};
    IdSource materialIds{{}, IdKind::Material, false};
    bool withoutIds = false;
    bool quiet = false;
    bool skipExisting = false;
    std::vector<QueueEntry> queue;  // the filters in order, the first being the command's plug-in
    unsigned jobs = 1;              // frames at once
    std::optional<std::string> log;
    uint64_t abortAfter = 0;  // 0: never
};

// Reads the run's options into plan; returns the exit status (kSuccess when the run can start).
int PlanRun(const Options& options, RunPlan& plan);

// The end of a run: the one-line summary of a sequence and the JSON report for tools.
#pragma once

#include "run_frame.h"
#include "run_plan.h"

#include <cstdint>
#include <string>
#include <vector>

struct RunTally {
    uint64_t written = 0, skipped = 0, failed = 0, aborted = 0, notStarted = 0;
};
RunTally Tally(const std::vector<FrameRecord>& records);

// "24 frames: 22 written, 1 skipped, 1 failed", and the frames that were aborted or never started.
std::string SummaryText(const RunTally& tally, uint64_t frames);

// What names a queue entry in the report.
struct EntryName {
    std::string name, file;
};

// The report as one JSON object: the run's status, its counts and every frame's record.
std::string ReportJson(const RunPlan& plan, const std::vector<EntryName>& entries,
                       const std::vector<FrameRecord>& records, int status);
// Writes the report over path (never half-written, also after Ctrl-C). Exit status.
int WriteReport(const std::string& path, const std::string& json);

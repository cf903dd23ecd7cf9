// One frame of a run: read, given its id channels, through every filter of the queue, written.
#pragma once

#include "bmm_host.h"
#include "image_format.h"
#include "library.h"
#include "run_plan.h"
#include "run_progress.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct BitmapDeleter {
    void operator()(Bitmap* bitmap) const { BitmapHost::Destroy(bitmap); }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

enum class FrameResult : uint8_t { NotStarted, Written, Skipped, Failed, Aborted };

// What became of one frame, for the summary and the report.
struct FrameRecord {
    FrameResult result = FrameResult::NotStarted;
    uint8_t status = 0;
    int entry = -1;       // the queue entry that failed or was aborted, or -1
    std::string message;  // the line printed for it, without "flthost: "
    std::vector<std::string> notes;
};

// One frame on its way through the run.
struct FrameWork {
    size_t index = 0;  // its place in the run's list of frames
    uint64_t number = 0;
    std::string inPath, outPath;
    ImageInfo info;                  // what the input's header said
    std::unique_ptr<KeptFile> kept;  // everything else the input holds, for an output of its format
    BitmapPtr bitmap;
    uint32_t width = 0, height = 0;
    std::vector<std::string> notes;  // said once the frame is written
    bool aborted = false;
    int entry = -1;       // the queue entry that failed or was aborted
    std::string message;  // the frame's line when it was counted rather than printed
};

// One filter of the queue, in one worker.
struct Stage {
    const kit::Library* library = nullptr;
    kit::FilterPtr filter;
};

class OrderedLog;

// A worker's last frame, kept for the next one of the same size.
struct SpareFrame {
    BitmapPtr bitmap;
    uint32_t width = 0, height = 0;
};

// What the workers of one run share.
struct RunShared {
    std::atomic<bool> stop{false};     // an abort, Ctrl-C or a log that failed: no frame starts after it
    std::atomic<uint64_t> queries{0};  // abort queries of the whole run, for --abort-after
    std::atomic<bool> notedObject{false}, notedMaterial{false};
    std::atomic<bool> logFailureSaid{false};
    std::atomic<uint64_t> written{0};  // frames moved into place, for the line of an abort
    std::atomic<uint64_t> missing{0};  // inputs not there: the first few named, the rest counted
    OrderedLog* log = nullptr;         // the message log, when asked for
    unsigned long wanted = 0;          // every channel any filter of the queue asks for
};

// The first missing inputs named one a line; the rest are counted in one line at the end.
constexpr uint64_t kMissingNamed = 5;

// The frames of one worker through its own filters of the queue and its own progress window.
class Runner {
public:
    Runner(const RunPlan& plan, std::vector<Stage>& stages, RunProgress& progress, RunShared& shared)
        : plan_(plan), stages_(stages), progress_(progress), shared_(shared) {}

    // The whole frame: its exit status. Every failure is one line naming the file. The frame's
    // message-log lines are written before its output, so a log that fails keeps it unwritten.
    int DoFrame(FrameWork& work);
    // True once the run cannot go on: an abort, or a message log that cannot be written.
    bool stopped() const { return shared_.stop.load(); }

private:
    int ReadWriteFrame(FrameWork& work);
    int ReadAndProcess(FrameWork& work);
    int LoadFrame(FrameWork& work);
    int AttachIds(FrameWork& work);
    int ProcessFrame(FrameWork& work);
    int WriteFrame(FrameWork& work);

    // Every channel any filter of the queue asks for, worked out once a run.
    unsigned long Wanted() const { return shared_.wanted; }
    int ReadIds(const IdSource& source, const FrameWork& work, void* channel);
    int NoIds(FrameWork& work, std::atomic<bool>& noted, unsigned long channel, const char* ids);
    int Failed(int status, const FrameWork& work, const std::string& subject, const std::string& what) const;
    int Aborted(FrameWork& work);
    bool CommitLog(const FrameWork& work);
    // The name of stage i as lines name it: "Outline", or "Outline (filter 2 of 3)" in a queue.
    std::string StageName(size_t i) const;

    const RunPlan& plan_;
    std::vector<Stage>& stages_;
    RunProgress& progress_;
    RunShared& shared_;
    SpareFrame spare_;
};

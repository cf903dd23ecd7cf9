// A run: its plan checked, the queue loaded, the frames handed to the workers, and its end told.
#include "run.h"

#include "interrupt.h"
#include "json.h"
#include "report.h"
#include "run_frame.h"
#include "run_log.h"
#include "run_meter.h"
#include "run_plan.h"
#include "run_queue.h"
#include "run_report.h"
#include "system_names.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};

bool StderrIsTerminal() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE &&
           (GetConsoleMode(handle, &mode) || GetFileType(handle) == FILE_TYPE_CHAR);
}

// Every file the run reads and writes, checked against each other before the first frame.
std::string CheckFiles(const RunPlan& plan) {
    std::vector<CommandFile> reads = {{plan.in, "the input"}};
    for (size_t i = 0; i < plan.queue.size(); ++i) {
        reads.push_back({Pattern::Fixed(plan.queue[i].plugin), "the plug-in"});
        if (plan.queue[i].settings) reads.push_back({Pattern::Fixed(*plan.queue[i].settings), "the settings file"});
    }
    if (plan.objectIds.given) reads.push_back({plan.objectIds.pattern, "the object id map"});
    if (plan.materialIds.given) reads.push_back({plan.materialIds.pattern, "the material id map"});
    std::vector<CommandFile> writes = {{plan.out, "the output", true}};
    if (plan.log) writes.push_back({Pattern::Fixed(*plan.log), "the message log"});
    if (plan.report) writes.push_back({Pattern::Fixed(*plan.report), "the report", true});
    return CheckCommandFiles(reads, writes, plan.frames);
}

// What every worker of a run reaches: the plan, the frames still to hand out, and the shared state.
struct RunContext {
    explicit RunContext(const RunPlan& p) : plan(p) {}
    const RunPlan& plan;
    RunShared shared;
    std::atomic<size_t> next{0};
    std::vector<FrameRecord> records;  // one a frame, each written by the worker that took it
    RunMeter* meter = nullptr;
    bool drawBar = false;
};

// A farm task that is run again takes up where the last one stopped: an output that is there
// whole is a frame done; an empty or cut one is done again.
bool AlreadyDone(const std::string& path) {
    if (!FileExists(path)) return false;
    std::string why;
    const std::unique_ptr<ByteSource> source = OpenFileSource(path, why);
    return source && ImageLooksComplete(*source, why);
}

void Record(FrameRecord& record, FrameWork& work, int status) {
    record.status = static_cast<uint8_t>(status);
    record.result = status == kSuccess ? FrameResult::Written
                    : work.aborted     ? FrameResult::Aborted
                                       : FrameResult::Failed;
    record.entry = status == kSuccess ? -1 : work.entry;
    record.message = TakeLastLine();
    if (record.message.empty() && status != kSuccess) record.message = std::move(work.message);
    record.notes = std::move(work.notes);
}

// One worker: its frames one after another, each taken from the run's counter, until none is left
// or the run is stopped. Returns the worst exit status of its frames.
int Work(RunContext& run, std::vector<Stage>& stages) {
    RunProgress progress;
    if (!progress.ok()) {
        run.shared.stop = true;
        return Fail(kFilterFailed, "", "cannot create the progress window");
    }
    progress.ShareAbortRule(&run.shared.queries, run.plan.abortAfter, &run.shared.stop);
    progress.DrawBar(run.drawBar);
    if (run.shared.log) progress.LogToMemory();
    Runner runner(run.plan, stages, progress, run.shared);
    int status = kSuccess;
    while (!runner.stopped()) {
        const size_t i = run.next++;
        if (i >= run.plan.frames.size()) break;
        FrameWork work;
        work.index = i;
        work.number = run.plan.frames[i];
        work.inPath = run.plan.in.At(work.number);
        work.outPath = run.plan.out.At(work.number);
        TakeLastLine();
        if (run.plan.skipExisting && AlreadyDone(work.outPath)) {
            run.records[i].result = FrameResult::Skipped;
            if (run.shared.log) run.shared.log->Commit(i, "");
        } else {
            const int frameStatus = runner.DoFrame(work);
            Record(run.records[i], work, frameStatus);
            status = std::max(status, frameStatus);
        }
        if (run.meter) run.meter->FrameDone();
    }
    return status;
}

// Every worker but the first on a thread of its own, each with its own filters; the first is this
// thread. A thread the system will not give is left out: the workers there are do every frame.
int RunWorkers(RunContext& run, const Queue& queue, std::vector<Stage>& firstStages) {
    std::vector<std::thread> workers;
    std::vector<int> statuses(run.plan.jobs, kSuccess);
    for (unsigned w = 1; w < run.plan.jobs; ++w) {
        try {
            workers.emplace_back([&run, &queue, &statuses, w] {
                std::vector<Stage> stages;
                statuses[w] = MakeStages(queue, stages);
                if (statuses[w] != kSuccess) run.shared.stop = true;
                else statuses[w] = Work(run, stages);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    statuses[0] = Work(run, firstStages);
    for (std::thread& worker : workers) worker.join();
    return *std::max_element(statuses.begin(), statuses.end());
}

// The run's end as it is told: the missing frames not named, the summary of a sequence, the report.
int FinishRun(const RunContext& run, const Queue& queue, int status) {
    const uint64_t missing = run.shared.missing.load();
    if (missing > kMissingNamed)
        Say("... and " + CountText(missing - kMissingNamed) + " more frame" +
            (missing - kMissingNamed == 1 ? " is" : "s are") + " missing");
    const RunTally tally = Tally(run.records);
    if (run.plan.sequence && tally.notStarted < run.records.size()) Say(SummaryText(tally, run.plan.frames.size()));
    if (!run.plan.report) return status;
    std::vector<EntryName> entries;
    for (const kit::Library* library : queue.libraries)
        entries.push_back({library->DisplayName(), FileName(library->path())});
    // The report's own failure is part of the status it cannot hold: it says the run's.
    const int reportStatus = WriteReport(*run.plan.report, ReportJson(run.plan, entries, run.records, status));
    return std::max(status, reportStatus);
}

}  // namespace

int Run(const kit::Library& library, const Options& options) {
    RunPlan plan;
    if (int status = PlanRun(options, plan)) return status;

    const std::string problem = CheckFiles(plan);
    if (!problem.empty()) return Usage("run: " + problem);
    // From here on the report may be written, whatever happens.
    RunContext run(plan);
    run.records.resize(plan.frames.size());
    Queue queue;
    std::vector<Stage> firstStages;
    if (int status = LoadQueue(library, plan, queue, firstStages)) return FinishRun(run, queue, status);
    for (const Stage& stage : firstStages) run.shared.wanted |= plan.withoutIds ? 0 : stage.filter->ChannelsRequired();
    std::unique_ptr<FILE, FileCloser> logFile;
    std::unique_ptr<OrderedLog> log;
    if (plan.log) {
        logFile.reset(_wfopen(SystemPath(*plan.log).c_str(), L"wb"));
        if (!logFile)
            return FinishRun(run, queue,
                             Fail(kCannotWrite, *plan.log,
                                  "cannot create the message log: " + SystemErrorText(GetLastError())));
        // A pipe loses the log without a reader, or blocks the run on a full one.
        if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(logFile.get())))) == FILE_TYPE_PIPE)
            return FinishRun(run, queue,
                             Fail(kBadInput, *plan.log, "the message log must be a file, not a pipe or FIFO"));
        log = std::make_unique<OrderedLog>(logFile.get());
        run.shared.log = log.get();
    }
    const bool terminal = !plan.quiet && StderrIsTerminal();
    std::unique_ptr<RunMeter> meter;
    if (plan.sequence) meter = std::make_unique<RunMeter>(plan.frames.size(), terminal);
    run.meter = meter.get();
    run.drawBar = terminal && !plan.sequence;

    // One rule for every frame that cannot be done: its line, then the next frame; the run ends
    // with the worst status. Only an abort or a log that cannot be written stops it.
    int status = RunWorkers(run, queue, firstStages);
    meter.reset();
    if (logFile && std::fclose(logFile.release()) != 0) {
        status = std::max<int>(status, kCannotWrite);
        if (!run.shared.logFailureSaid.exchange(true))
            Fail(kCannotWrite, *plan.log, "cannot write the message log (is the disk full?)");
    }
    return FinishRun(run, queue, status);
}

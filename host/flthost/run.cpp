#include "run.h"

#include "bmm_host.h"
#include "file_io.h"
#include "image_files.h"
#include "image_format.h"
#include "output_file.h"
#include "interrupt.h"
#include "report.h"
#include "run_plan.h"
#include "run_progress.h"
#include "settings_block.h"
#include "settings_file.h"
#include "system_names.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

struct BitmapDeleter {
    void operator()(Bitmap* bitmap) const { BitmapHost::Destroy(bitmap); }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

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

std::string Size(uint32_t width, uint32_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// One frame on its way through the run.
struct FrameWork {
    uint64_t number = 0;
    std::string inPath, outPath;
    ImageInfo info;  // what the input's header said
    std::unique_ptr<KeptFile> kept;  // everything else the input holds, for an output of its format
    BitmapPtr bitmap;
    uint32_t width = 0, height = 0;
    std::vector<std::string> notes;  // said once the frame is written
};

// One filter of the queue, in one worker.
struct Stage {
    const kit::Library* library = nullptr;
    kit::FilterPtr filter;
};

// What the workers of one run share.
struct RunShared {
    std::atomic<bool> stop{false};     // an abort, Ctrl-C or a log that failed: no frame starts after it
    std::atomic<uint64_t> queries{0};  // abort queries of the whole run, for --abort-after
    std::atomic<bool> notedObject{false}, notedMaterial{false};
    std::atomic<bool> logFailureSaid{false};
    std::atomic<uint64_t> written{0};  // frames moved into place, for the line of an abort
};

// The reader decodes straight into the host's frame and its G-buffer channels.
class BitmapTarget final : public FrameTarget {
public:
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
        bitmap.reset(BitmapHost::Create(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
        return bitmap ? BitmapHost::Pixels(bitmap.get()) : nullptr;
    }
    uint16_t* ObjectIds() override { return bitmap ? BitmapHost::AddObjectChannel(bitmap.get()) : nullptr; }
    uint8_t* MaterialIds() override { return bitmap ? BitmapHost::AddMaterialChannel(bitmap.get()) : nullptr; }
    BitmapPtr bitmap;
};

// The frames of one worker through its own filters of the queue and its own progress window.
class Runner {
public:
    Runner(const RunPlan& plan, std::vector<Stage>& stages, RunProgress& progress, RunShared& shared)
        : plan_(plan), stages_(stages), progress_(progress), shared_(shared) {}

    // The whole frame: its exit status. Every failure is one line naming the file.
    int DoFrame(FrameWork& work);
    // True once the run cannot go on: an abort, or a message log that cannot be written.
    bool stopped() const { return shared_.stop.load(); }

private:
    // The four steps of a frame; each returns the exit status.
    int LoadFrame(FrameWork& work);
    int AttachIds(FrameWork& work);
    int ProcessFrame(FrameWork& work);
    int WriteFrame(FrameWork& work);

    int ReadIds(const IdSource& source, const FrameWork& work, void* channel);
    // Every channel any filter of the queue asks for: built once for the whole queue.
    unsigned long Wanted() const;
    int Failed(int status, const FrameWork& work, const std::string& subject, const std::string& what) const;
    int Aborted(const FrameWork& work);
    bool LogFailed();
    // The name of stage i as lines name it: "Outline", or "Outline (filter 2 of 3)" in a queue.
    std::string StageName(size_t i) const;

    const RunPlan& plan_;
    std::vector<Stage>& stages_;
    RunProgress& progress_;
    RunShared& shared_;
};

std::string Runner::StageName(size_t i) const {
    std::string name = stages_[i].library->DisplayName();
    if (stages_.size() > 1)
        name += " (filter " + std::to_string(i + 1) + " of " + std::to_string(stages_.size()) + ")";
    return name;
}

// In a sequence, the line says that this frame's output is not there.
int Runner::Failed(int status, const FrameWork& work, const std::string& subject, const std::string& what) const {
    if (!plan_.sequence || what.find(" not written") != std::string::npos) return Fail(status, subject, what);
    return Fail(status, subject, what + "; " + work.outPath + " not written");
}

int Runner::Aborted(const FrameWork& work) {
    shared_.stop = true;
    const uint64_t written = shared_.written.load();
    const std::string count =
        plan_.sequence ? "; " + std::to_string(written) + (written == 1 ? " frame was written" : " frames were written") : "";
    return Fail(kFilterFailed, work.inPath, "aborted; " + work.outPath + " not written" + count);
}

bool Runner::LogFailed() {
    if (!progress_.LogFailed()) return false;
    shared_.stop = true;
    if (shared_.logFailureSaid.exchange(true)) return true;
    Fail(kBadInput, *plan_.log, "cannot write the message log (is the disk full?)");
    return true;
}

int Runner::DoFrame(FrameWork& work) {
    if (int status = LoadFrame(work)) return status;
    if (int status = AttachIds(work)) return status;
    if (Interrupted() || stopped()) return Aborted(work);
    if (int status = ProcessFrame(work)) return status;
    if (int status = WriteFrame(work)) return status;
    ++shared_.written;
    for (const std::string& note : work.notes) std::fprintf(stderr, "flthost: %s\n", Escaped(note).c_str());
    return kSuccess;
}

unsigned long Runner::Wanted() const {
    unsigned long wanted = 0;
    for (const Stage& stage : stages_) wanted |= plan_.withoutIds ? 0 : stage.filter->ChannelsRequired();
    return wanted;
}

int Runner::LoadFrame(FrameWork& work) {
    std::string error;
    const std::unique_ptr<ByteSource> source = OpenFileSource(work.inPath, error);
    if (!source) return Failed(kBadInput, work, work.inPath, error);
    // The frame's own id passes, where no id file gives them.
    ReadRequest request;
    request.objectIds = (Wanted() & CHANNEL_OBJECT_ID) && !plan_.objectIds.given;
    request.materialIds = (Wanted() & CHANNEL_MATERIAL_ID) && !plan_.materialIds.given;
    // A chosen channel names one of the frame's own, unless an id file is given for it.
    if (!plan_.objectIds.given) request.objectIdChannel = plan_.objectIds.channel;
    if (!plan_.materialIds.given) request.materialIdChannel = plan_.materialIds.channel;
    request.threads = plan_.codecThreads;
    request.layer = plan_.layer;
    BitmapTarget target;
    if (!ReadFrame(*source, request, target, work.info, work.kept, error))
        return Failed(kBadInput, work, work.inPath, error);
    work.bitmap = std::move(target.bitmap);
    work.width = work.info.width;
    work.height = work.info.height;
    return kSuccess;
}

// Reads this frame's id map straight into its channel; refused from its header unless it is the
// frame's size.
int Runner::ReadIds(const IdSource& source, const FrameWork& work, void* channel) {
    const std::string path = source.pattern.At(work.number);
    std::string error;
    const std::unique_ptr<ByteSource> file = OpenFileSource(path, error);
    if (!file || !ReadIdMap(*file, source.pass, source.channel, work.width, work.height, channel, error))
        return Failed(kBadInput, work, path, error);
    return kSuccess;
}

// The channels the filters ask for, from an id file, the frame, or zeros.
int Runner::AttachIds(FrameWork& work) {
    const unsigned long wanted = Wanted();
    auto note = [&](std::atomic<bool>& noted, unsigned long channel, const char* ids) {
        if (plan_.quiet || noted.exchange(true)) return;
        size_t asking = 0;
        while (asking + 1 < stages_.size() && !(stages_[asking].filter->ChannelsRequired() & channel)) ++asking;
        work.notes.push_back(work.inPath + ": " + StageName(asking) + " asks for " + ids +
                             " and no input has them; every pixel gets id 0");
    };
    auto outOfMemory = [&](const char* ids) {
        return Failed(kBadInput, work, work.inPath,
                      "not enough memory for " + Size(work.width, work.height) + " (" + ids + ")");
    };
    if (wanted & CHANNEL_OBJECT_ID) {
        uint16_t* channel = BitmapHost::AddObjectChannel(work.bitmap.get());
        if (!channel) return outOfMemory("object ids");
        if (plan_.objectIds.given) {
            if (int status = ReadIds(plan_.objectIds, work, channel)) return status;
        } else if (!work.info.hasObjectIds) {
            note(shared_.notedObject, CHANNEL_OBJECT_ID, "object ids");
        }
    }
    if (wanted & CHANNEL_MATERIAL_ID) {
        uint8_t* channel = BitmapHost::AddMaterialChannel(work.bitmap.get());
        if (!channel) return outOfMemory("material effects ids");
        if (plan_.materialIds.given) {
            if (int status = ReadIds(plan_.materialIds, work, channel)) return status;
        } else if (!work.info.hasMaterialIds) {
            note(shared_.notedMaterial, CHANNEL_MATERIAL_ID, "material effects ids");
        }
    }
    return kSuccess;
}

// Each filter of the queue in turn over the same bitmap; the first that fails ends the frame.
int Runner::ProcessFrame(FrameWork& work) {
    if (plan_.sequence) progress_.Log("frame " + std::to_string(work.number));
    for (size_t i = 0; i < stages_.size(); ++i) {
        ImageFilter& filter = *stages_[i].filter;
        if (stages_.size() > 1) progress_.Log("filter " + std::to_string(i + 1) + " " + stages_[i].library->DisplayName());
        progress_.BeginFrame(plan_.sequence ? "frame " + std::to_string(work.number) : StageName(i));
        filter.SetSource(work.bitmap.get());
        const int result = filter.Process(progress_.handle());
        filter.SetSource(nullptr);
        progress_.EndFrame();
        if (LogFailed()) return kBadInput;
        if (progress_.aborted() || Interrupted()) return Aborted(work);
        if (result != 1)
            return Failed(kFilterFailed, work, work.inPath, StageName(i) + " reported failure; " + work.outPath + " not written");
    }
    return kSuccess;
}

// The output as it is encoded, beside its name, moved over it once whole.
int Runner::WriteFrame(FrameWork& work) {
    WriteOptions options;
    options.threads = plan_.codecThreads;
    options.pngLevel = plan_.pngLevel;
    options.jpegQuality = plan_.jpegQuality;
    options.exrPixelForced = plan_.exrPixel.has_value();
    options.exrPixel = plan_.exrPixel.value_or(ExrPixel::Float);
    options.exrCompression = ExrCompression::Zip;  // of a new file; a kept one keeps its own
    FrameToWrite frame;
    frame.format = plan_.format;
    frame.width = work.width;
    frame.height = work.height;
    frame.pixels = BitmapHost::Pixels(work.bitmap.get());
    frame.input = &work.info;
    frame.kept = work.kept.get();
    frame.colour = plan_.colour == ColourMode::Auto;
    std::vector<std::string> notes;
    frame.notes = &notes;
    if (Interrupted()) return Aborted(work);
    const int status = WriteOutputFile(
        work.outPath,
        [&](ByteSink& sink, std::string& error) { return ::WriteFrame(sink, frame, options, error); },
        [&] { return Aborted(work); });
    if (status == kFilterFailed) shared_.stop = true;
    if (status == kSuccess)
        for (const std::string& note : notes) work.notes.push_back(work.outPath + ": " + note);
    return status;
}

// Every file the run reads and writes, checked against each other before the first frame.
std::string CheckFiles(const std::vector<const kit::Library*>& libraries, const RunPlan& plan) {
    std::vector<CommandFile> reads = {{plan.in, "the input"}};
    for (size_t i = 0; i < plan.queue.size(); ++i) {
        reads.push_back({Pattern::Fixed(libraries[i]->path()), "the plug-in"});
        if (plan.queue[i].settings) reads.push_back({Pattern::Fixed(*plan.queue[i].settings), "the settings file"});
    }
    if (plan.objectIds.given) reads.push_back({plan.objectIds.pattern, "the object id map"});
    if (plan.materialIds.given) reads.push_back({plan.materialIds.pattern, "the material id map"});
    std::vector<CommandFile> writes = {{plan.out, "the output", true}};
    if (plan.log) writes.push_back({Pattern::Fixed(*plan.log), "the message log"});
    return CheckCommandFiles(reads, writes, plan.first, plan.last);
}

// The filters of the queue as the command line gives them, with the settings blocks they start from.
struct Queue {
    std::vector<std::unique_ptr<kit::Library>> loaded;  // every plug-in after the first
    std::vector<const kit::Library*> libraries;
    std::vector<std::optional<std::vector<uint8_t>>> blocks;
};

int LoadQueue(const kit::Library& first, const RunPlan& plan, Queue& queue, std::vector<Stage>& stages) {
    for (size_t i = 0; i < plan.queue.size(); ++i) {
        const kit::Library* library = &first;
        if (i > 0) {
            auto next = std::make_unique<kit::Library>();
            std::string error;
            if (!next->Load(plan.queue[i].plugin, error)) return Fail(kBadInput, plan.queue[i].plugin, error);
            library = next.get();
            queue.loaded.push_back(std::move(next));
        }
        std::string error;
        kit::FilterPtr filter = library->Create(error);
        if (!filter) return Fail(kBadInput, library->path(), error);
        std::optional<std::vector<uint8_t>> block;
        if (plan.queue[i].settings) {
            block.emplace();
            if (int status = LoadSettingsFile(*library, *filter, *plan.queue[i].settings, &*block)) return status;
        }
        queue.libraries.push_back(library);
        queue.blocks.push_back(std::move(block));
        stages.push_back({library, std::move(filter)});
    }
    return kSuccess;
}

// A worker's own filters, made from the same blocks as the first worker's.
int MakeStages(const Queue& queue, std::vector<Stage>& stages) {
    for (size_t i = 0; i < queue.libraries.size(); ++i) {
        std::string error;
        kit::FilterPtr filter = queue.libraries[i]->Create(error);
        if (!filter) return Fail(kBadInput, queue.libraries[i]->path(), error);
        if (queue.blocks[i] && kit::LoadBlock(*filter, *queue.blocks[i]) != 1)
            return Fail(kBadInput, queue.libraries[i]->path(), "a second filter object refused the settings block");
        stages.push_back({queue.libraries[i], std::move(filter)});
    }
    return kSuccess;
}

// The message log of a run whose frames finish out of order: each frame's lines, in frame order.
class OrderedLog {
public:
    OrderedLog(FILE* file, uint64_t first) : file_(file), next_(first) {}
    // The lines of frame n (empty for a frame that was left out).
    void Done(uint64_t n, std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_[n] = std::move(text);
        for (auto at = pending_.begin(); at != pending_.end() && at->first == next_; at = pending_.erase(at), ++next_)
            std::fputs(at->second.c_str(), file_);
    }
    // Whatever is left (frames after one that never started), in order.
    void Finish() {
        for (auto& [n, text] : pending_) std::fputs(text.c_str(), file_);
        pending_.clear();
    }

private:
    FILE* file_;
    uint64_t next_;
    std::map<uint64_t, std::string> pending_;
    std::mutex mutex_;
};

// One progress line for a sequence: frames done, frames a second, time left.
class RunMeter {
public:
    RunMeter(uint64_t frames, bool draw) : frames_(frames), draw_(draw), start_(GetTickCount64()) {}
    ~RunMeter() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    }
    void FrameDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        if (!draw_) return;
        const double seconds = static_cast<double>(GetTickCount64() - start_) / 1000.0;
        const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
        char line[128];
        const int n = rate > 0 ? std::snprintf(line, sizeof line, "%llu/%llu frames, %.2f frames/s, %.0f s left",
                                               static_cast<unsigned long long>(done_),
                                               static_cast<unsigned long long>(frames_), rate,
                                               static_cast<double>(frames_ - done_) / rate)
                               : std::snprintf(line, sizeof line, "%llu/%llu frames",
                                               static_cast<unsigned long long>(done_),
                                               static_cast<unsigned long long>(frames_));
        width_ = std::max(width_, static_cast<size_t>(n > 0 ? n : 0));
        std::fprintf(stderr, "\r%-*s", static_cast<int>(width_), line);
        std::fflush(stderr);
        shown_ = true;
    }

private:
    uint64_t frames_, done_ = 0;
    bool draw_, shown_ = false;
    uint64_t start_;
    size_t width_ = 0;
    std::mutex mutex_;
};

// What every worker of a run reaches: the plan, the frames still to hand out, and the shared state.
struct RunContext {
    const RunPlan& plan;
    RunShared shared;
    std::atomic<uint64_t> next;
    OrderedLog* orderedLog = nullptr;  // with several workers and a message log
    FILE* log = nullptr;               // with one worker
    RunMeter* meter = nullptr;
    bool drawBar = false;
};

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
    if (run.orderedLog)
        progress.LogToMemory();
    else
        progress.LogTo(run.log);
    Runner runner(run.plan, stages, progress, run.shared);
    int status = kSuccess;
    while (!runner.stopped()) {
        const uint64_t n = run.next++;
        if (n > run.plan.last) break;
        FrameWork work;
        work.number = n;
        work.inPath = run.plan.in.At(n);
        work.outPath = run.plan.out.At(n);
        // A farm task that is run again takes up where the last one stopped.
        if (!(run.plan.skipExisting && FileExists(work.outPath))) status = std::max(status, runner.DoFrame(work));
        if (run.orderedLog) run.orderedLog->Done(n, progress.TakeLog());
        if (run.meter) run.meter->FrameDone();
    }
    return status;
}

}  // namespace

int Run(const kit::Library& library, const Options& options) {
    RunPlan plan;
    if (int status = PlanRun(options, plan)) return status;

    Queue queue;
    std::vector<Stage> firstStages;
    if (int status = LoadQueue(library, plan, queue, firstStages)) return status;
    const std::string problem = CheckFiles(queue.libraries, plan);
    if (!problem.empty()) return Usage("run: " + problem);

    std::unique_ptr<FILE, FileCloser> log;
    if (plan.log) {
        log.reset(_wfopen(SystemPath(*plan.log).c_str(), L"wb"));
        if (!log) return Fail(kBadInput, *plan.log, "cannot create the message log: " + SystemErrorText(GetLastError()));
        // A pipe loses the log without a reader, or blocks the run on a full one.
        if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(log.get())))) == FILE_TYPE_PIPE)
            return Fail(kBadInput, *plan.log, "the message log must be a file, not a pipe or FIFO");
    }
    const bool terminal = !plan.quiet && StderrIsTerminal();
    RunContext run{plan, {}, {plan.first}};
    std::unique_ptr<RunMeter> meter;
    if (plan.sequence) meter = std::make_unique<RunMeter>(plan.last - plan.first + 1, terminal);
    run.meter = meter.get();
    run.drawBar = terminal && !plan.sequence;
    std::unique_ptr<OrderedLog> orderedLog;
    if (log && plan.jobs > 1) orderedLog = std::make_unique<OrderedLog>(log.get(), plan.first);
    run.orderedLog = orderedLog.get();
    run.log = log.get();

    // One rule for every frame that cannot be done: its line, then the next frame; the run ends
    // with the worst status. Only an abort or a log that cannot be written stops it.
    std::vector<std::thread> workers;
    std::vector<int> statuses(plan.jobs, kSuccess);
    for (unsigned w = 1; w < plan.jobs; ++w) {
        try {
            workers.emplace_back([&run, &queue, &statuses, w] {
                std::vector<Stage> stages;
                statuses[w] = MakeStages(queue, stages);
                if (statuses[w] != kSuccess)
                    run.shared.stop = true;
                else
                    statuses[w] = Work(run, stages);
            });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the workers there are do every frame
        }
    }
    statuses[0] = Work(run, firstStages);
    for (std::thread& worker : workers) worker.join();
    int status = *std::max_element(statuses.begin(), statuses.end());
    meter.reset();
    if (orderedLog) orderedLog->Finish();

    if (log) {
        bool failed = std::fflush(log.get()) != 0 || std::ferror(log.get());
        failed = std::fclose(log.release()) != 0 || failed;
        if (failed) {
            status = std::max<int>(status, kBadInput);
            if (!run.shared.logFailureSaid.exchange(true))
                Fail(kBadInput, *plan.log, "cannot write the message log (is the disk full?)");
        }
    }
    return status;
}

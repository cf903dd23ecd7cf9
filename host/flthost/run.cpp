#include "run.h"

#include "bmm_host.h"
#include "output_file.h"
#include "interrupt.h"
#include "report.h"
#include "run_plan.h"
#include "run_progress.h"
#include "settings_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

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
    Frame decoded;  // what the file held, until it is in the bitmap
    BitmapPtr bitmap;
    uint32_t width = 0, height = 0;
    std::vector<std::string> notes;  // said once the frame is written
};

// An id map read for the run: the one map of a name without '#' is read once.
struct IdCache {
    const IdSource* source = nullptr;
    bool cached = false;
    IdMap map;
};

// The frames of one run through one filter and one progress window.
class Runner {
public:
    Runner(const kit::Library& library, const RunPlan& plan, ImageFilter& filter, RunProgress& progress, FILE* log)
        : library_(library), plan_(plan), filter_(filter), progress_(progress), log_(log) {
        objectIds_.source = &plan.objectIds;
        materialIds_.source = &plan.materialIds;
    }

    // The whole frame: its exit status. Every failure is one line naming the file.
    int DoFrame(FrameWork& work);
    // True once the run cannot go on: an abort, or a message log that cannot be written.
    bool stopped() const { return stopped_; }

private:
    // The four steps of a frame; each returns the exit status.
    int LoadFrame(FrameWork& work);
    int AttachIds(FrameWork& work);
    int ProcessFrame(FrameWork& work);
    int WriteFrame(FrameWork& work);

    int ReadIds(IdCache& cache, const FrameWork& work, const IdMap*& map);
    int Failed(int status, const FrameWork& work, const std::string& subject, const std::string& what) const;
    int Aborted(const FrameWork& work);
    bool LogFailed();

    const kit::Library& library_;
    const RunPlan& plan_;
    ImageFilter& filter_;
    RunProgress& progress_;
    FILE* log_;
    IdCache objectIds_, materialIds_;
    bool notedObject_ = false, notedMaterial_ = false;
    bool stopped_ = false;
};

// In a sequence, the line says that this frame's output is not there.
int Runner::Failed(int status, const FrameWork& work, const std::string& subject, const std::string& what) const {
    if (!plan_.sequence || what.find(" not written") != std::string::npos) return Fail(status, subject, what);
    return Fail(status, subject, what + "; " + work.outPath + " not written");
}

int Runner::Aborted(const FrameWork& work) {
    stopped_ = true;
    return Fail(kFilterFailed, work.inPath, "aborted; " + work.outPath + " not written");
}

bool Runner::LogFailed() {
    if (!log_ || (std::fflush(log_) == 0 && !std::ferror(log_))) return false;
    stopped_ = true;
    Fail(kBadInput, *plan_.log, "cannot write the message log (is the disk full?)");
    return true;
}

int Runner::DoFrame(FrameWork& work) {
    if (int status = LoadFrame(work)) return status;
    if (int status = AttachIds(work)) return status;
    if (Interrupted()) return Aborted(work);
    if (int status = ProcessFrame(work)) return status;
    if (int status = WriteFrame(work)) return status;
    for (const std::string& note : work.notes) std::fprintf(stderr, "flthost: %s\n", Escaped(note).c_str());
    return kSuccess;
}

int Runner::LoadFrame(FrameWork& work) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(work.inPath, bytes, error)) return Failed(kBadInput, work, work.inPath, error);
    if (!DecodeFrame(bytes, work.decoded, error)) return Failed(kBadInput, work, work.inPath, error);
    bytes = {};
    work.width = work.decoded.width;
    work.height = work.decoded.height;
    work.bitmap.reset(BitmapHost::Create(static_cast<uint16_t>(work.width), static_cast<uint16_t>(work.height)));
    if (!work.bitmap)
        return Failed(kBadInput, work, work.inPath, "not enough memory for " + Size(work.width, work.height));
    std::memcpy(BitmapHost::Pixels(work.bitmap.get()), work.decoded.pixels.data(),
                work.decoded.pixels.size() * sizeof(BMM_Color_64));
    work.decoded.pixels = {};
    return kSuccess;
}

// Reads the id map of this frame (or the cached one) and checks its size against the frame.
int Runner::ReadIds(IdCache& cache, const FrameWork& work, const IdMap*& map) {
    const std::string path = cache.source->pattern.At(work.number);
    if (!cache.cached) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadWholeFile(path, bytes, error)) return Failed(kBadInput, work, path, error);
        cache.map = IdMap{};
        if (!DecodeIdMap(bytes, cache.source->kind, cache.map, error)) return Failed(kBadInput, work, path, error);
        cache.cached = cache.source->pattern.digits == 0;
    }
    if (cache.map.width != work.width || cache.map.height != work.height)
        return Failed(kBadInput, work, path,
                      "the id map is " + Size(cache.map.width, cache.map.height) + " pixels, the frame " + work.inPath +
                          " is " + Size(work.width, work.height));
    map = &cache.map;
    return kSuccess;
}

// The channels the filter asks for, from the frame, an id file, or zeros.
int Runner::AttachIds(FrameWork& work) {
    const unsigned long wanted = plan_.withoutIds ? 0 : filter_.ChannelsRequired();
    const Frame& frame = work.decoded;
    const size_t count = static_cast<size_t>(work.width) * work.height;
    auto note = [&](bool& noted, const char* ids) {
        if (noted || plan_.quiet) return;
        work.notes.push_back(work.inPath + ": " + library_.DisplayName() + " asks for " + ids +
                             " and no input has them; every pixel gets id 0");
        noted = true;
    };
    if (wanted & CHANNEL_OBJECT_ID) {
        const IdMap* map = nullptr;
        if (plan_.objectIds.given)
            if (int status = ReadIds(objectIds_, work, map)) return status;
        uint16_t* channel = BitmapHost::AddObjectChannel(work.bitmap.get());
        if (!channel)
            return Failed(kBadInput, work, work.inPath,
                          "not enough memory for the object id channel of " + Size(work.width, work.height));
        if (map)
            std::memcpy(channel, map->ids.data(), count * sizeof(uint16_t));
        else if (frame.hasObjectIds)
            std::memcpy(channel, frame.objectIds.data(), count * sizeof(uint16_t));
        else
            note(notedObject_, "object ids");
    }
    if (wanted & CHANNEL_MATERIAL_ID) {
        const IdMap* map = nullptr;
        if (plan_.materialIds.given)
            if (int status = ReadIds(materialIds_, work, map)) return status;
        uint8_t* channel = BitmapHost::AddMaterialChannel(work.bitmap.get());
        if (!channel)
            return Failed(kBadInput, work, work.inPath,
                          "not enough memory for the material id channel of " + Size(work.width, work.height));
        if (map)
            for (size_t p = 0; p < count; ++p) channel[p] = static_cast<uint8_t>(map->ids[p]);
        else if (frame.hasMaterialIds)
            std::memcpy(channel, frame.materialIds.data(), count);
        else
            note(notedMaterial_, "material effects ids");
    }
    work.decoded = Frame{};
    return kSuccess;
}

int Runner::ProcessFrame(FrameWork& work) {
    if (log_ && plan_.sequence) std::fprintf(log_, "frame %llu\n", static_cast<unsigned long long>(work.number));
    progress_.BeginFrame(plan_.sequence ? "frame " + std::to_string(work.number) : std::string(library_.DisplayName()));
    filter_.SetSource(work.bitmap.get());
    const int result = filter_.Process(progress_.handle());
    filter_.SetSource(nullptr);
    progress_.EndFrame();
    if (LogFailed()) return kBadInput;
    if (progress_.aborted() || Interrupted()) return Aborted(work);
    if (result == 1) return kSuccess;
    return Failed(kFilterFailed, work, work.inPath,
                  std::string(library_.DisplayName()) + " reported failure; " + work.outPath + " not written");
}

int Runner::WriteFrame(FrameWork& work) {
    std::vector<uint8_t> encoded;
    std::string error;
    const BMM_Color_64* pixels = BitmapHost::Pixels(work.bitmap.get());
    const bool encodedOk = plan_.format == OutputFormat::Png ? EncodePng16(work.width, work.height, pixels, encoded, error)
                                                             : EncodeExr(work.width, work.height, pixels, encoded, error);
    if (!encodedOk) return Failed(kBadInput, work, work.outPath, error);
    if (Interrupted()) return Aborted(work);
    const int status = WriteOutputFile(work.outPath, encoded);
    if (status == kFilterFailed) stopped_ = true;
    return status;
}

// Every file the run reads and writes, checked against each other before the first frame.
std::string CheckFiles(const kit::Library& library, const RunPlan& plan) {
    std::vector<CommandFile> reads = {{plan.in, "the input"}, {Pattern::Fixed(library.path()), "the plug-in"}};
    if (plan.settings) reads.push_back({Pattern::Fixed(*plan.settings), "the settings file"});
    if (plan.objectIds.given) reads.push_back({plan.objectIds.pattern, "the object id map"});
    if (plan.materialIds.given) reads.push_back({plan.materialIds.pattern, "the material id map"});
    std::vector<CommandFile> writes = {{plan.out, "the output", true}};
    if (plan.log) writes.push_back({Pattern::Fixed(*plan.log), "the message log"});
    return CheckCommandFiles(reads, writes, plan.first, plan.last);
}

}  // namespace

int Run(const kit::Library& library, const Options& options) {
    RunPlan plan;
    if (int status = PlanRun(options, plan)) return status;

    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    if (plan.settings) {
        if (int status = LoadSettingsFile(library, *filter, *plan.settings)) return status;
    }
    const std::string problem = CheckFiles(library, plan);
    if (!problem.empty()) return Usage("run: " + problem);

    RunProgress progress;
    if (!progress.ok()) return Fail(kFilterFailed, "", "cannot create the progress window");
    progress.AbortAtQuery(plan.abortAfter);
    progress.StopWhen(&InterruptFlag());
    progress.DrawBar(!plan.quiet && StderrIsTerminal());
    std::unique_ptr<FILE, FileCloser> log;
    if (plan.log) {
        log.reset(std::fopen(plan.log->c_str(), "wb"));
        if (!log) return Fail(kBadInput, *plan.log, "cannot create the message log");
        progress.LogTo(log.get());
    }

    // One rule for every frame that cannot be done: its line, then the next frame; the run ends
    // with the worst status. Only an abort or a log that cannot be written stops it.
    Runner runner(library, plan, *filter, progress, log.get());
    int status = kSuccess;
    for (uint64_t n = plan.first; n <= plan.last && !runner.stopped(); ++n) {
        FrameWork work;
        work.number = n;
        work.inPath = plan.in.At(n);
        work.outPath = plan.out.At(n);
        status = std::max(status, runner.DoFrame(work));
        if (n == UINT64_MAX) break;
    }
    if (log && !runner.stopped() && std::fclose(log.release()) != 0)
        status = std::max<int>(status, Fail(kBadInput, *plan.log, "cannot write the message log (is the disk full?)"));
    return status;
}

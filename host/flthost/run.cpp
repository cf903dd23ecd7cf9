#include "run.h"

#include "bmm_host.h"
#include "interrupt.h"
#include "report.h"
#include "run_plan.h"
#include "run_progress.h"
#include "settings_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct BitmapDeleter {
    void operator()(Bitmap* bitmap) const { BitmapHost::Destroy(bitmap); }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

bool StderrIsTerminal() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE &&
           (GetConsoleMode(handle, &mode) || GetFileType(handle) == FILE_TYPE_CHAR);
}

// One frame on its way through the run.
struct FrameWork {
    uint64_t number = 0;
    std::string inPath, outPath;
    Frame decoded;  // what the file held, until it is in the bitmap
    BitmapPtr bitmap;
    uint32_t width = 0, height = 0;
};

// An id map read for the run: the one map of a name without '#' is read once.
struct IdCache {
    const IdSource* source = nullptr;
    bool cached = false;
    IdMap map;
};

class Runner {
public:
    Runner(const kit::Library& library, const RunPlan& plan, ImageFilter& filter, RunProgress& progress)
        : library_(library), plan_(plan), filter_(filter), progress_(progress) {
        objectIds_.source = &plan.objectIds;
        materialIds_.source = &plan.materialIds;
    }

    // The four steps of a frame; each returns the exit status.
    int LoadFrame(FrameWork& work);
    int AttachIds(FrameWork& work);
    int ProcessFrame(FrameWork& work);
    int WriteFrame(FrameWork& work);

private:
    int ReadIds(IdCache& cache, const FrameWork& work, const IdMap*& map);

    const kit::Library& library_;
    const RunPlan& plan_;
    ImageFilter& filter_;
    RunProgress& progress_;
    IdCache objectIds_, materialIds_;
    bool notedObject_ = false, notedMaterial_ = false;
};

int Runner::LoadFrame(FrameWork& work) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(work.inPath, bytes, error)) return Fail(kBadInput, work.inPath, error);
    if (!DecodeFrame(bytes, work.decoded, error)) return Fail(kBadInput, work.inPath, error);
    bytes = {};
    work.width = work.decoded.width;
    work.height = work.decoded.height;
    work.bitmap.reset(BitmapHost::Create(static_cast<uint16_t>(work.width), static_cast<uint16_t>(work.height)));
    if (!work.bitmap) return Fail(kBadInput, work.inPath, "not enough memory for a frame of this size");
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
        if (!ReadWholeFile(path, bytes, error)) return Fail(kBadInput, path, error);
        cache.map = IdMap{};
        if (!DecodeIdMap(bytes, cache.source->kind, cache.map, error)) return Fail(kBadInput, path, error);
        cache.cached = cache.source->pattern.digits == 0;
    }
    if (cache.map.width != work.width || cache.map.height != work.height)
        return Fail(kBadInput, path,
                    "the id map is " + std::to_string(cache.map.width) + " x " + std::to_string(cache.map.height) +
                        " pixels, the frame " + work.inPath + " is " + std::to_string(work.width) + " x " +
                        std::to_string(work.height));
    map = &cache.map;
    return kSuccess;
}

// The channels the filter asks for, from the frame, an id file, or zeros.
int Runner::AttachIds(FrameWork& work) {
    const unsigned long wanted = plan_.withoutIds ? 0 : filter_.ChannelsRequired();
    const Frame& frame = work.decoded;
    const size_t count = static_cast<size_t>(work.width) * work.height;
    if (wanted & CHANNEL_OBJECT_ID) {
        const IdMap* map = nullptr;
        if (plan_.objectIds.given)
            if (int status = ReadIds(objectIds_, work, map)) return status;
        uint16_t* channel = BitmapHost::AddObjectChannel(work.bitmap.get());
        if (!channel) return Fail(kBadInput, work.inPath, "not enough memory for the object id channel");
        if (map)
            std::memcpy(channel, map->ids.data(), count * sizeof(uint16_t));
        else if (frame.hasObjectIds)
            std::memcpy(channel, frame.objectIds.data(), count * sizeof(uint16_t));
        else if (!notedObject_ && !plan_.quiet) {
            std::fprintf(stderr, "flthost: %s: %s asks for object ids and no input has them; every pixel gets id 0\n",
                         work.inPath.c_str(), library_.DisplayName());
            notedObject_ = true;
        }
    }
    if (wanted & CHANNEL_MATERIAL_ID) {
        const IdMap* map = nullptr;
        if (plan_.materialIds.given)
            if (int status = ReadIds(materialIds_, work, map)) return status;
        uint8_t* channel = BitmapHost::AddMaterialChannel(work.bitmap.get());
        if (!channel) return Fail(kBadInput, work.inPath, "not enough memory for the material id channel");
        if (map)
            for (size_t p = 0; p < count; ++p) channel[p] = static_cast<uint8_t>(map->ids[p]);
        else if (frame.hasMaterialIds)
            std::memcpy(channel, frame.materialIds.data(), count);
        else if (!notedMaterial_ && !plan_.quiet) {
            std::fprintf(stderr,
                         "flthost: %s: %s asks for material effects ids and no input has them; every pixel gets id 0\n",
                         work.inPath.c_str(), library_.DisplayName());
            notedMaterial_ = true;
        }
    }
    work.decoded = Frame{};
    return kSuccess;
}

int Runner::ProcessFrame(FrameWork& work) {
    progress_.BeginFrame(plan_.sequence ? "frame " + std::to_string(work.number) : std::string(library_.DisplayName()));
    filter_.SetSource(work.bitmap.get());
    const int result = filter_.Process(progress_.handle());
    filter_.SetSource(nullptr);
    progress_.EndFrame();
    if (result == 1) return kSuccess;
    if (progress_.aborted() || Interrupted())
        return Fail(kFilterFailed, work.inPath, "aborted; " + work.outPath + " not written");
    return Fail(kFilterFailed, work.inPath,
                std::string(library_.DisplayName()) + " reported failure; " + work.outPath + " not written");
}

int Runner::WriteFrame(FrameWork& work) {
    std::vector<uint8_t> encoded;
    std::string error;
    const BMM_Color_64* pixels = BitmapHost::Pixels(work.bitmap.get());
    const bool encodedOk = plan_.format == OutputFormat::Png ? EncodePng16(work.width, work.height, pixels, encoded, error)
                                                             : EncodeExr(work.width, work.height, pixels, encoded, error);
    if (!encodedOk || !WriteFileAtomically(work.outPath, encoded, error)) return Fail(kBadInput, work.outPath, error);
    return kSuccess;
}

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};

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

    // The log is opened before the first frame: no frame's input may be that file.
    if (plan.log) {
        std::vector<const Pattern*> inputs = {&plan.in};
        for (const IdSource* source : {&plan.objectIds, &plan.materialIds})
            if (source->given) inputs.push_back(&source->pattern);
        for (const Pattern* input : inputs)
            if (PatternCovers(*input, *plan.log, plan.first, plan.last))
                return Usage("run: the message log " + *plan.log + " would overwrite an input");
        if (SameFile(*plan.log, library.path()) || (plan.settings && SameFile(*plan.log, *plan.settings)))
            return Usage("run: the message log " + *plan.log + " would overwrite an input");
    }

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
    CatchInterrupts();

    Runner runner(library, plan, *filter, progress);
    int status = kSuccess;
    for (uint64_t n = plan.first; n <= plan.last; ++n) {
        FrameWork work;
        work.number = n;
        work.inPath = plan.in.At(n);
        work.outPath = plan.out.At(n);
        std::vector<std::string> inputs = {work.inPath, library.path()};
        if (plan.settings) inputs.push_back(*plan.settings);
        for (const IdSource* source : {&plan.objectIds, &plan.materialIds})
            if (source->given) inputs.push_back(source->pattern.At(n));
        const std::string problem = Overlap(work.outPath, inputs, plan.log.value_or(""));
        if (!problem.empty()) return Usage("run: " + problem);

        if (int s = runner.LoadFrame(work)) return s;
        if (int s = runner.AttachIds(work)) return s;
        if (log && plan.sequence) std::fprintf(log.get(), "frame %llu\n", static_cast<unsigned long long>(n));
        if (int s = runner.ProcessFrame(work)) {
            if (progress.aborted() || Interrupted()) return s;
            status = s;
            continue;
        }
        if (int s = runner.WriteFrame(work)) return s;
    }
    return status;
}

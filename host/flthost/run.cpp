#include "run.h"

#include "bmm_host.h"
#include "file_io.h"
#include "image_files.h"
#include "image_io.h"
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
    ImageInfo info;  // what the input's header said
    BitmapPtr bitmap;
    uint32_t width = 0, height = 0;
    std::vector<std::string> notes;  // said once the frame is written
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

// The frames of one run through one filter and one progress window.
class Runner {
public:
    Runner(const kit::Library& library, const RunPlan& plan, ImageFilter& filter, RunProgress& progress, FILE* log)
        : library_(library), plan_(plan), filter_(filter), progress_(progress), log_(log) {}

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

    int ReadIds(const IdSource& source, const FrameWork& work, void* channel);
    unsigned long Wanted() const { return plan_.withoutIds ? 0 : filter_.ChannelsRequired(); }
    int Failed(int status, const FrameWork& work, const std::string& subject, const std::string& what) const;
    int Aborted(const FrameWork& work);
    bool LogFailed();

    const kit::Library& library_;
    const RunPlan& plan_;
    ImageFilter& filter_;
    RunProgress& progress_;
    FILE* log_;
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
    std::string error;
    const std::unique_ptr<ByteSource> source = OpenFileSource(work.inPath, error);
    if (!source) return Failed(kBadInput, work, work.inPath, error);
    // The frame's own id passes, where no id file gives them.
    ReadRequest request;
    request.objectIds = (Wanted() & CHANNEL_OBJECT_ID) && !plan_.objectIds.given;
    request.materialIds = (Wanted() & CHANNEL_MATERIAL_ID) && !plan_.materialIds.given;
    BitmapTarget target;
    if (!ReadFrame(*source, request, target, work.info, error)) return Failed(kBadInput, work, work.inPath, error);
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
    if (!file || !ReadIdMap(*file, source.pass, "", work.width, work.height, channel, error))
        return Failed(kBadInput, work, path, error);
    return kSuccess;
}

// The channels the filter asks for, from an id file, the frame, or zeros.
int Runner::AttachIds(FrameWork& work) {
    const unsigned long wanted = Wanted();
    auto note = [&](bool& noted, const char* ids) {
        if (noted || plan_.quiet) return;
        work.notes.push_back(work.inPath + ": " + library_.DisplayName() + " asks for " + ids +
                             " and no input has them; every pixel gets id 0");
        noted = true;
    };
    auto outOfMemory = [&](const char* ids) {
        return Failed(kBadInput, work, work.inPath, "not enough memory for " + Size(work.width, work.height) + " (" + ids + ")");
    };
    if (wanted & CHANNEL_OBJECT_ID) {
        uint16_t* channel = BitmapHost::AddObjectChannel(work.bitmap.get());
        if (!channel) return outOfMemory("object ids");
        if (plan_.objectIds.given) {
            if (int status = ReadIds(plan_.objectIds, work, channel)) return status;
        } else if (!work.info.hasObjectIds) {
            note(notedObject_, "object ids");
        }
    }
    if (wanted & CHANNEL_MATERIAL_ID) {
        uint8_t* channel = BitmapHost::AddMaterialChannel(work.bitmap.get());
        if (!channel) return outOfMemory("material effects ids");
        if (plan_.materialIds.given) {
            if (int status = ReadIds(plan_.materialIds, work, channel)) return status;
        } else if (!work.info.hasMaterialIds) {
            note(notedMaterial_, "material effects ids");
        }
    }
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

// The output as it is encoded, beside its name, moved over it once whole.
int Runner::WriteFrame(FrameWork& work) {
    WriteOptions options;
    const bool exrInput = work.info.format == ImageFormat::Exr;
    options.exrPixel = plan_.exrPixel.value_or(exrInput ? work.info.pixel : ExrPixel::Float);
    // The input's compression where it can be written, else ZIP.
    options.exrCompression =
        exrInput && work.info.compression <= ExrCompression::Piz ? work.info.compression : ExrCompression::Zip;
    const BMM_Color_64* pixels = BitmapHost::Pixels(work.bitmap.get());
    if (Interrupted()) return Aborted(work);
    const int status = WriteOutputFile(work.outPath, [&](ByteSink& sink, std::string& error) {
        if (plan_.format == ImageFormat::Exr) return WriteExr(sink, work.width, work.height, pixels, options, error);
        std::vector<uint8_t> encoded;
        return EncodePng16(work.width, work.height, pixels, encoded, error) &&
               (sink.Write(encoded.data(), encoded.size()) || (error = "cannot write", false));
    });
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

#include "run_plan.h"

#include "report.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

// "a .png or .exr file": the outputs this build writes.
std::string WritableNames() {
    std::vector<std::string> names;
    for (auto [format, extension] : {std::pair{ImageFormat::Png, ".png"}, std::pair{ImageFormat::Exr, ".exr"},
                                     std::pair{ImageFormat::Jpeg, ".jpg"}, std::pair{ImageFormat::Tiff, ".tif"}})
        if (CanWrite(format)) names.push_back(extension);
    std::string text = "a ";
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text + " file";
}

// An option for one output format only is refused for any other.
int CheckOutputOptions(const Options& options, const RunPlan& plan) {
    const struct {
        bool given;
        const char* name;
        ImageFormat format;
    } rules[] = {{options.pngLevel.has_value(), "--png-level", ImageFormat::Png},
                 {options.exrPixel.has_value(), "--exr-pixel", ImageFormat::Exr},
                 {options.jpegQuality.has_value(), "--jpeg-quality", ImageFormat::Jpeg}};
    for (const auto& rule : rules)
        if (rule.given && plan.format != rule.format)
            return Usage(std::string("run: ") + rule.name + " does not apply to a " + FormatName(plan.format) +
                         " output: " + *options.out);
    return kSuccess;
}

int PlanIds(const Options& options, RunPlan& plan) {
    const struct {
        IdSource* source;
        const std::optional<std::string>& file;
        const std::optional<std::string>& channel;
        const char* name;
    } sources[] = {{&plan.objectIds, options.objectIds, options.objectIdChannel, "--object-ids"},
                   {&plan.materialIds, options.materialIds, options.materialIdChannel, "--material-ids"}};
    for (const auto& s : sources) {
        if (s.file) {
            if (options.withoutIds)
                return Usage(std::string("run: ") + s.name + " and --without-ids exclude each other");
            const std::string problem = MakePattern(*s.file, plan.sequence, s.source->pattern);
            if (!problem.empty()) return Usage("run: " + problem);
            s.source->given = true;
        }
        if (s.channel) {
            if (options.withoutIds) return Usage("run: --without-ids and a chosen id channel exclude each other");
            s.source->channel = *s.channel;
        }
    }
    if (options.withoutIds && options.requireIds)
        return Usage("run: --without-ids and --require-ids exclude each other");
    return kSuccess;
}

// The first frame's header, for the memory a frame takes; a frame that cannot be read is left to
// the run to report.
uint64_t FirstFrameBytes(const RunPlan& plan) {
    std::string error;
    const std::unique_ptr<ByteSource> source = OpenFileSource(plan.in.At(plan.frames.front()), error);
    ImageInfo info;
    if (!source || !ReadImageInfo(*source, info, error)) return 0;
    return FrameBytes(info.width, info.height, !plan.withoutIds) + CodecWorkingBytes(info, source->Size());
}

}  // namespace

uint64_t FrameBytes(uint32_t width, uint32_t height, bool ids) {
    // 8 bytes a pixel for the frame, 3 for the id channels; the codecs' share comes from the file.
    const uint64_t pixels = uint64_t{width} * height;
    return pixels * (8 + (ids ? 3 : 0));
}

uint64_t FreeMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    uint64_t free = GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
    uint64_t limit = 0;
    if (const char* text = std::getenv("KORVO_MEMORY_LIMIT"); text && ParseCount(text, limit) && limit > 0)
        free = free ? std::min(free, limit) : limit;
    return free;
}

unsigned JobsThatFit(uint64_t frameBytes, unsigned cores, uint64_t freeBytes) {
    if (frameBytes == 0 || freeBytes == 0) return std::max(1u, cores);
    return static_cast<unsigned>(std::clamp<uint64_t>(freeBytes / frameBytes, 1, std::max(1u, cores)));
}

int PlanRun(const Options& options, RunPlan& plan) {
    if (!OutputFormatOf(*options.out, plan.format) || !CanWrite(plan.format))
        return Usage("run: --out must name " + WritableNames() + ": " + *options.out);
    if (int status = CheckOutputOptions(options, plan)) return status;
    plan.exrPixel = options.exrPixel;
    plan.pngLevel = options.pngLevel.value_or(plan.pngLevel);
    plan.jpegQuality = options.jpegQuality.value_or(plan.jpegQuality);
    plan.layer = options.layer.value_or("");
    plan.colour = options.colour;

    plan.sequence = options.frames.has_value();
    if (plan.sequence) plan.frames = *options.frames;
    std::string problem = MakePattern(*options.in, plan.sequence, plan.in);
    if (problem.empty()) problem = MakePattern(*options.out, plan.sequence, plan.out);
    if (!problem.empty()) return Usage("run: " + problem);
    if (plan.sequence && (!plan.in.digits || !plan.out.digits))
        return Usage("run: with --frames, --in and --out each need a run of # (or %04d) for the frame number");

    plan.withoutIds = options.withoutIds;
    plan.requireIds = options.requireIds;
    plan.quiet = options.quiet;
    if (int status = PlanIds(options, plan)) return status;
    plan.abortAfter = options.abortAfter;
    plan.queue = options.queue;
    plan.skipExisting = options.skipExisting;
    plan.log = options.log;
    plan.report = options.report;

    // Frames at once: as told, else one per core as far as memory goes; never more than frames.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    plan.jobsGiven = options.jobs.has_value();
    uint64_t jobs = options.jobs.value_or(cores);
    if (!plan.jobsGiven && plan.frames.size() > 1) jobs = JobsThatFit(FirstFrameBytes(plan), cores, FreeMemory());
    plan.jobs = static_cast<unsigned>(std::min<uint64_t>(jobs, plan.frames.size()));
    // Every frame's readers and writers may use them all: the shared pool runs no more tasks at once
    // than there are cores, so the frames in flight share them as they go.
    plan.codecThreads = cores;
    return kSuccess;
}

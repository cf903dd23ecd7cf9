#include "run_plan.h"

#include "report.h"

#include <algorithm>
#include <thread>

namespace {

// "a .png or .exr file": the outputs this build writes.
std::string WritableNames() {
    std::vector<std::string> names;
    for (auto [format, extension] : {std::pair{ImageFormat::Png, ".png"}, std::pair{ImageFormat::Exr, ".exr"},
                                     std::pair{ImageFormat::Jpeg, ".jpg"}, std::pair{ImageFormat::Tiff, ".tif"}})
        if (CanWrite(format)) names.push_back(extension);
    std::string text = "a ";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text + " file";
}

// The output's format and the options that shape it; an option for another format is refused.
int PlanOutput(const Options& options, const std::string& out, RunPlan& plan) {
    if (!OutputFormatOf(out, plan.format) || !CanWrite(plan.format))
        return Usage("run: --out must name " + WritableNames() + ": " + out);
    const char* outName = FormatName(plan.format);
    auto refused = [&](const char* option, ImageFormat format) {
        return options.Value(option) && plan.format != format
                   ? Usage(std::string("run: ") + option + " does not apply to a " + outName + " output: " + out)
                   : kSuccess;
    };
    for (auto [option, format] : {std::pair{"--exr-pixel", ImageFormat::Exr}, std::pair{"--png-level", ImageFormat::Png},
                                  std::pair{"--jpeg-quality", ImageFormat::Jpeg}})
        if (int status = refused(option, format)) return status;
    if (auto layer = options.Value("--layer")) plan.layer = *layer;
    if (auto colour = options.Value("--colour")) {
        if (*colour == "auto") plan.colour = ColourMode::Auto;
        else if (*colour == "none") plan.colour = ColourMode::None;
        else return Usage("run: --colour wants auto or none: " + *colour);
    }
    if (auto quality = options.Value("--jpeg-quality")) {
        uint64_t q = 0;
        if (!ParseCount(*quality, q) || q < 1 || q > 100)
            return Usage("run: --jpeg-quality wants a quality from 1 to 100: " + *quality);
        plan.jpegQuality = static_cast<int>(q);
    }
    if (auto pixel = options.Value("--exr-pixel")) {
        if (*pixel == "half") plan.exrPixel = ExrPixel::Half;
        else if (*pixel == "float") plan.exrPixel = ExrPixel::Float;
        else return Usage("run: --exr-pixel wants half or float: " + *pixel);
    }
    if (auto level = options.Value("--png-level")) {
        if (level->size() != 1 || (*level)[0] < '0' || (*level)[0] > '9')
            return Usage("run: --png-level wants a zlib level from 0 to 9: " + *level);
        plan.pngLevel = (*level)[0] - '0';
    }
    return kSuccess;
}

}  // namespace

int PlanRun(const Options& options, RunPlan& plan) {
    const auto in = options.Value("--in");
    const auto out = options.Value("--out");
    if (!in) return Usage("run: --in is missing");
    if (!out) return Usage("run: --out is missing");
    if (int status = PlanOutput(options, *out, plan)) return status;

    const auto frames = options.Value("--frames");
    plan.sequence = frames.has_value();
    if (plan.sequence) {
        const size_t dash = frames->find('-');
        if (dash == std::string::npos || !ParseCount(frames->substr(0, dash), plan.first) ||
            !ParseCount(frames->substr(dash + 1), plan.last) || plan.first > plan.last)
            return Usage("run: --frames wants FIRST-LAST, two frame numbers with FIRST <= LAST: " + *frames);
    }
    std::string problem = MakePattern(*in, plan.sequence, plan.in);
    if (problem.empty()) problem = MakePattern(*out, plan.sequence, plan.out);
    if (!problem.empty()) return Usage("run: " + problem);
    if (plan.sequence && (!plan.in.digits || !plan.out.digits))
        return Usage("run: with --frames, --in and --out each need a run of # for the frame number");

    plan.withoutIds = options.withoutIds;
    plan.quiet = options.quiet;
    for (auto [source, name] :
         {std::pair{&plan.objectIds, "--object-ids"}, std::pair{&plan.materialIds, "--material-ids"}}) {
        if (auto path = options.Value(name)) {
            if (options.withoutIds) return Usage(std::string("run: ") + name + " and --without-ids exclude each other");
            problem = MakePattern(*path, plan.sequence, source->pattern);
            if (!problem.empty()) return Usage("run: " + problem);
            source->given = true;
        }
    }

    if (auto text = options.Value("--abort-after")) {
        if (!ParseCount(*text, plan.abortAfter) || plan.abortAfter == 0)
            return Usage("run: --abort-after wants a query number from 1 on: " + *text);
    }
    plan.queue = options.queue;
    plan.skipExisting = options.skipExisting;
    // Frames at once: one per core unless told; never more workers than frames.
    uint64_t jobs = std::max(1u, std::thread::hardware_concurrency());
    if (auto text = options.Value("--jobs")) {
        if (!ParseCount(*text, jobs) || jobs == 0 || jobs > 1024)
            return Usage("run: --jobs wants a number of frames at once from 1 to 1024: " + *text);
    }
    plan.jobs = static_cast<unsigned>(std::min<uint64_t>(jobs, plan.last - plan.first + 1));
    plan.codecThreads = std::max(1u, std::thread::hardware_concurrency() / plan.jobs);
    if (auto name = options.Value("--object-id-channel")) plan.objectIds.channel = *name;
    if (auto name = options.Value("--material-id-channel")) plan.materialIds.channel = *name;
    for (const IdSource* source : {&plan.objectIds, &plan.materialIds})
        if (options.withoutIds && !source->channel.empty())
            return Usage("run: --without-ids and a chosen id channel exclude each other");
    plan.log = options.Value("--log-messages");
    return kSuccess;
}

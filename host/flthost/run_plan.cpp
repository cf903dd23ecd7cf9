#include "run_plan.h"

#include "report.h"

#include <algorithm>
#include <thread>

int PlanRun(const Options& options, RunPlan& plan) {
    const auto in = options.Value("--in");
    const auto out = options.Value("--out");
    if (!in) return Usage("run: --in is missing");
    if (!out) return Usage("run: --out is missing");
    if (!OutputFormatOf(*out, plan.format)) return Usage("run: --out must name a .png or .exr file: " + *out);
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

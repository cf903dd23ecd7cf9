#include "run_plan.h"

#include "report.h"

#include <algorithm>
#include <thread>

int PlanRun(const Options& options, RunPlan& plan) {
    const auto in = options.Value("--in");
    const auto out = options.Value("--out");
    if (!in) return Usage("run: --in is missing");
    if (!out) return Usage("run: --out is missing");
    plan.format = FormatFromName(*out);
    if (plan.format == OutputFormat::Unknown) return Usage("run: --out must name a .png or .exr file: " + *out);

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
    plan.log = options.Value("--log-messages");
    return kSuccess;
}

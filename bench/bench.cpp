// The benchmark: every filter on 3840 x 2160 and 640 x 480 frames, each time set beside one memcpy of
// the frame and beside the filter's host-call floor (its own host calls in its own order with no work
// between them), all measured in the same run. Prints a table and writes the figures as a JSON list.
//
//   bench.exe [--runs N] [--json PATH] [--only TEXT]
#include "cases.h"
#include "host_call_costs.h"
#include "measure.h"
#include "plugin_library.h"
#include "progress_window.h"
#include "report.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

// Makes the frames, times the basic host calls, then measures each selected case on both frames.
// The exit code is 2 for a bad command line, 1 when setup or the JSON write fails or a case gives
// no measurement, and 0 otherwise, even when --only matches no case.
int main(int argc, char** argv) {
    int runs = 9;
    std::string jsonPath = kit::ProgramFolder() + "\\..\\bench.json";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option given last, without its value, fails the i + 1 test and ends in the usage
        // message.
        if (argument == "--runs" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, so --runs abc and --runs 0 both become
            // one run.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--json" && i + 1 < argc) {
            jsonPath = argv[++i];
        } else if (argument == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench.exe [--runs N] [--json PATH] [--only TEXT]\n");
            return 2;
        }
    }

    kit::ProgressWindow progress;
    HWND window = progress.handle();
    if (!window) {
        std::fprintf(stderr, "bench: cannot create the progress window\n");
        return 1;
    }
    Frame frames[2];
    // The order matters: the single-pixel timing below uses frames[0], the large one.
    const uint16_t sizes[2][2] = {{3840, 2160}, {640, 480}};
    for (int i = 0; i < 2; ++i) {
        if (!MakeFrame(frames[i], sizes[i][0], sizes[i][1])) {
            std::fprintf(stderr, "bench: cannot make a %ux%u frame\n", sizes[i][0], sizes[i][1]);
            return 1;
        }
        const SceneCoverage& c = frames[i].coverage;
        std::printf("frame %ux%u: object ids on %.1f %% (id 1: %.1f %%), material ids on %.1f %% (id 1: %.1f %%)\n",
                    sizes[i][0], sizes[i][1], c.objectIds * 100, c.objectOne * 100, c.materialIds * 100,
                    c.materialOne * 100);
    }

    const double pairNs = MessagePairNs(window);
    const SinglePixelCosts single = SinglePixelCallNs(frames[0].work);
    // The timing calls above were given this frame's work image, so it is refreshed before any
    // case is measured.
    frames[0].Refresh();
    std::printf("one message pair to the progress window: %.0f ns\n", pairNs);
    std::printf("one single-pixel call: ReadPixelRun %.1f ns, Bitmap::PutPixels %.1f ns\n", single.readNs,
                single.writeNs);
    std::printf("peak: most bytes of the plug-in's own heap blocks (malloc, calloc, realloc) live during Process\n");
    std::printf("%d timed runs per case, each on a fresh copy of the frame\n", runs);
    std::fflush(stdout);

    // A deque that grows at its ends leaves its elements where they are, so a pointer to one stays
    // valid as more are added; a vector could move them.
    std::deque<Library> libraries;
    std::vector<Result> results;
    for (const Case& benchCase : Cases()) {
        // A case-sensitive substring test: --only ambient keeps ambient, ambient highest and
        // ambient object 1. It comes before Load, so skipped cases load nothing.
        if (!only.empty() && std::string(benchCase.name).find(only) == std::string::npos) continue;
        Library* library = Load(libraries, benchCase.file);
        for (const Frame& frame : frames) {
            results.push_back(Measure(benchCase, *library, frame, progress, runs));
            const Result& r = results.back();
            if (r.measured()) std::printf("  %-20s %4dx%-4d %9.2f ms\n", r.name.c_str(), r.width, r.height, r.medianMs);
            else std::printf("  %-20s %4dx%-4d %s\n", r.name.c_str(), r.width, r.height, r.status.c_str());
            std::fflush(stdout);
        }
    }
    PrintTable(results);
    if (!WriteJson(results, jsonPath.c_str(), pairNs)) {
        std::fprintf(stderr, "bench: cannot write %s\n", jsonPath.c_str());
        return 1;
    }
    std::printf("\nwritten to %s\n", jsonPath.c_str());

    for (Frame& frame : frames) DestroyFrame(frame);

    // An unmeasured case does not stop the run: the table and the JSON list are written first, and
    // the exit code reports it here.
    bool failed = false;
    for (const Result& r : results) failed |= !r.measured();
    return failed ? 1 : 0;
}

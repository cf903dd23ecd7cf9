/*
 * Formats finished results twice: as a fixed-width table for reading and as a JSON array for other
 * tools. Both branch on measured(), because a result that failed has a status text in place of
 * usable figures. Ratios are derived on demand from the medians in Result, and the pass or fail
 * verdict appears only in the table.
 */
#include "report.h"

#include <cstdio>
#include <string>

namespace {

// Judges targeted frame sizes only; other sizes and failed cases get an empty string. The memcpy
// part appears only when the case has a target above 0, the floor part in every verdict. With a
// memcpy target of 2.0, a memcpy ratio of 1.8 and a floor ratio of 1.25, the text is "ok/MISS";
// without the memcpy target it is just "MISS".
std::string Verdict(const Result& result) {
    if (!result.measured() || !result.targeted()) return "";
    std::string verdict;
    if (result.memcpyTarget > 0) verdict = result.memcpyRatio() <= result.memcpyTarget ? "ok" : "MISS";
    // The slash is added only when a memcpy part stands before it.
    verdict += verdict.empty() ? "" : "/";
    verdict += result.floorRatio() <= kFloorTarget ? "ok" : "MISS";
    return verdict;
}

}  // namespace

void PrintTable(const std::vector<Result>& results) {
    std::printf("\n%-20s %9s %9s %9s %8s %8s %7s %6s %9s %7s %9s %9s %9s %9s %8s  %s\n", "case", "size", "median ms",
                "min ms", "MP/s", "memcpy", "x mcpy", "target", "floor ms", "x floor", "peak KiB", "pairs", "reads",
                "writes", "verdict", "note");
    for (const Result& r : results) {
        char size[16];
        std::snprintf(size, sizeof size, "%dx%d", r.width, r.height);
        // A failed case keeps its row, with the reason where the figures would start.
        if (!r.measured()) {
            std::printf("%-20s %9s %s\n", r.name.c_str(), size, r.status.c_str());
            continue;
        }
        char target[16] = "";
        if (r.targeted() && r.memcpyTarget > 0) std::snprintf(target, sizeof target, "%.2f", r.memcpyTarget);
        std::string note = r.note;
        if (!r.floorExact) note += note.empty() ? "floor inexact" : ", floor inexact";
        // The "pairs" column shows the number of abort queries, and "reads" adds both kinds of
        // read call; the JSON lists the two kinds separately. The casts to long long match %lld
        // whatever type int64_t is.
        std::printf("%-20s %9s %9.2f %9.2f %8.1f %8.2f %7.2f %6s %9.2f %7.2f %9.1f %9lld %9lld %9lld %8s  %s\n",
                    r.name.c_str(), size, r.medianMs, r.minMs, r.megapixelsPerSecond(), r.memcpyMs, r.memcpyRatio(),
                    target, r.floorMs, r.floorRatio(), r.peakBytes / 1024.0, static_cast<long long>(r.pattern.queries),
                    static_cast<long long>(r.pattern.counts.reads + r.pattern.counts.readAlts),
                    static_cast<long long>(r.pattern.counts.writes), Verdict(r).c_str(), note.c_str());
    }
}

bool WriteJson(const std::vector<Result>& results, const char* path, double pairNs) {
    FILE* out = std::fopen(path, "w");
    if (!out) return false;
    std::fprintf(out, "[\n");
    for (size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        std::fprintf(out, "  {\"case\": \"%s\", \"width\": %d, \"height\": %d, ", r.name.c_str(), r.width, r.height);
        if (r.measured()) {
            // pairNs is one measurement for the whole bench, repeated in each measured record.
            // Pixels read are the sum over both read kinds.
            std::fprintf(out,
                         "\"median_ms\": %.3f, \"min_ms\": %.3f, \"memcpy_ms\": %.3f, \"floor_ms\": %.3f, "
                         "\"peak_bytes\": %lld, \"mpix_per_s\": %.1f, \"memcpy_ratio\": %.3f, \"floor_ratio\": %.3f, "
                         "\"floor_min_ms\": %.3f, \"floor_exact\": %s, \"message_pairs\": %lld, \"reads\": %lld, "
                         "\"read_alts\": %lld, \"writes\": %lld, \"pixels_read\": %lld, \"pixels_written\": %lld, "
                         "\"message_pair_ns\": %.1f, \"floor_steps\": %lld, \"status\": \"ok\"",
                         r.medianMs, r.minMs, r.memcpyMs, r.floorMs, static_cast<long long>(r.peakBytes),
                         r.megapixelsPerSecond(), r.memcpyRatio(), r.floorRatio(), r.floorMinMs,
                         r.floorExact ? "true" : "false", static_cast<long long>(r.pattern.queries),
                         static_cast<long long>(r.pattern.counts.reads),
                         static_cast<long long>(r.pattern.counts.readAlts),
                         static_cast<long long>(r.pattern.counts.writes),
                         static_cast<long long>(r.pattern.counts.readPixels + r.pattern.counts.readAltPixels),
                         static_cast<long long>(r.pattern.counts.writePixels), pairNs,
                         static_cast<long long>(r.floorSteps));
        } else {
            // Figures become null instead of 0, so that a reader cannot take a failed case for an
            // infinitely fast one. The keys after "peak_bytes" in a measured record are left out,
            // apart from "status".
            std::fprintf(out,
                         "\"median_ms\": null, \"min_ms\": null, \"memcpy_ms\": null, \"floor_ms\": null, "
                         "\"peak_bytes\": null, \"status\": \"%s\"",
                         r.status.c_str());
        }
        // JSON allows no comma after the last element. An empty list still gives a valid array.
        std::fprintf(out, "}%s\n", i + 1 < results.size() ? "," : "");
    }
    std::fprintf(out, "]\n");
    // Output is buffered, so a full disk may show up only when fclose flushes it; its result
    // therefore decides success.
    return std::fclose(out) == 0;
}

/*
 * Turns the frame records of a run into a summary line and a JSON report, and writes the report to
 * disk. ReportJson takes its counts from Tally and adds one FrameJson object per record, in record
 * order. Nothing here changes the records or the plan.
 */
#include "run_report.h"

#include "file_io.h"
#include "json.h"
#include "report.h"

namespace {

const char* ResultName(FrameResult result) {
    switch (result) {
        case FrameResult::Written: return "written";
        case FrameResult::Skipped: return "skipped";
        case FrameResult::Failed: return "failed";
        case FrameResult::Aborted: return "aborted";
        case FrameResult::NotStarted: return "not_started";
    }
    // A value without a case above still gets a word, the same choice Tally makes with its last
    // counter.
    return "not_started";
}

std::string FrameJson(const RunPlan& plan, const std::vector<EntryName>& entries, const FrameRecord& record,
                      uint64_t number) {
    std::string entry = "null";
    // The sign is tested before the cast, since a negative entry would turn into a huge index.
    // With two entries, 1 is described and both -1 and 2 stay null.
    if (record.entry >= 0 && static_cast<size_t>(record.entry) < entries.size()) {
        const EntryName& e = entries[static_cast<size_t>(record.entry)];
        entry = "{\"index\": " + std::to_string(record.entry) + ", \"name\": " + JsonString(e.name) +
                ", \"file\": " + JsonString(e.file) + "}";
    }
    // Names, paths, messages and notes can hold quotes or backslashes and go through the JSON
    // helpers; the result word is one of ResultName's own and needs no escaping. A single frame
    // reports null as its number, though the number still fills the path patterns.
    return "{\"frame\": " + (plan.sequence ? std::to_string(number) : std::string("null")) +
           ", \"input\": " + JsonString(plan.in.At(number)) + ", \"output\": " + JsonString(plan.out.At(number)) +
           ", \"result\": \"" + ResultName(record.result) + "\", \"status\": " + std::to_string(record.status) +
           ", \"entry\": " + entry + ", \"message\": " + JsonString(record.message) +
           ", \"notes\": " + JsonStrings(record.notes) + "}";
}

}  // namespace

RunTally Tally(const std::vector<FrameRecord>& records) {
    RunTally tally;
    for (const FrameRecord& r : records) {
        // The conditional yields a reference to one counter of tally, so the increment below lands
        // there. Each record raises exactly one counter, and the five add up to the number of
        // records.
        uint64_t& count = r.result == FrameResult::Written   ? tally.written
                          : r.result == FrameResult::Skipped ? tally.skipped
                          : r.result == FrameResult::Failed  ? tally.failed
                          : r.result == FrameResult::Aborted ? tally.aborted
                                                             : tally.notStarted;
        ++count;
    }
    return tally;
}

std::string SummaryText(const RunTally& tally, uint64_t frames) {
    std::string text = CountText(frames) + (frames == 1 ? " frame: " : " frames: ") + CountText(tally.written) +
                       " written, " + CountText(tally.skipped) + " skipped, " + CountText(tally.failed) + " failed";
    if (tally.aborted) text += ", " + CountText(tally.aborted) + " aborted";
    if (tally.notStarted) text += ", " + CountText(tally.notStarted) + " not started";
    return text;
}

std::string ReportJson(const RunPlan& plan, const std::vector<EntryName>& entries,
                       const std::vector<FrameRecord>& records, int status) {
    const RunTally tally = Tally(records);
    std::string json = "{\"status\": " + std::to_string(status) + ", \"written\": " + std::to_string(tally.written) +
                       ", \"skipped\": " + std::to_string(tally.skipped) +
                       ", \"failed\": " + std::to_string(tally.failed) +
                       ", \"aborted\": " + std::to_string(tally.aborted) +
                       ", \"not_started\": " + std::to_string(tally.notStarted) + ",\n \"frames\": [";
    // Records and plan.frames are matched by index, so plan.frames must hold at least as many
    // numbers as there are records. The comma goes before each object but the first, which leaves
    // a valid empty array when there are no records.
    for (size_t i = 0; i < records.size(); ++i)
        json += (i ? ",\n  " : "\n  ") + FrameJson(plan, entries, records[i], plan.frames[i]);
    return json + "\n ]}\n";
}

int WriteReport(const std::string& path, const std::string& json) {
    std::string error;
    AtomicFile file;
    // A failed write is told by Commit, with the system's words.
    const bool written = file.Open(path, error) && (file.Write(json.data(), json.size()), file.Commit(error));
    // When Open fails, the && skips both the write and the commit. The fixed text is used only if
    // the failed step left no words in error.
    if (!written) return Fail(kCannotWrite, path, error.empty() ? "cannot write the report" : error);
    return kSuccess;
}

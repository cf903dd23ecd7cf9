// flthost's own rules, whatever the plug-in: what a command may write over, what it says on stderr,
// and how a sequence treats a frame that cannot be done.
#include "flthost_runner.h"
#include "harness.h"
#include "png_maker.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

std::string Plugin(const char* file) { return kit::ProgramFolder() + "\\" + file; }

using Names = std::vector<std::string>;

// ---- nothing a command writes lands on what it reads, over the whole sequence

struct OverlapCase {
    const char* name;
    Names inputs;                   // files made before the run, each a small PNG
    std::vector<std::string> args;  // after "run lossy.flt"; {} in a name is the work folder
    const char* fault;
};

void PrintTo(const OverlapCase& c, std::ostream* out) { *out << c.name; }

class OverlapRefused : public testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapRefused, BeforeTheFirstFrame) {
    const OverlapCase& c = GetParam();
    WorkFolder work(std::string("overlap_") + c.name);
    for (size_t i = 0; i < c.inputs.size(); ++i)
        WriteBytes(work.Path(c.inputs[i]), png_maker::TestPng(3, 2, uint32_t(i)));
    std::vector<std::string> args = {"run", Plugin("lossy.flt")};
    for (std::string arg : c.args) {
        if (arg.rfind("{}", 0) == 0) arg = work.Path(arg.substr(3));
        args.push_back(arg);
    }
    const FlthostResult run = RunFlthost(args);
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    Names expected = c.inputs;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(work.Contents(), expected) << "nothing written, not even the first frame";
    for (size_t i = 0; i < c.inputs.size(); ++i)
        EXPECT_EQ(ReadBytes(work.Path(c.inputs[i])), png_maker::TestPng(3, 2, uint32_t(i))) << c.inputs[i];
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OverlapRefused,
    testing::Values(
        // Frame 1's output 10.png is frame 10's input.
        OverlapCase{"later_input",
                    {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png", "8.png", "9.png", "10.png"},
                    {"--in", "{}\\#.png", "--out", "{}\\#0.png", "--frames", "1-10"},
                    "would overwrite the input"},
        // Frame 3's output is the message log.
        OverlapCase{"log_is_an_output",
                    {"f1.png", "f2.png", "f3.png"},
                    {"--in", "{}\\f#.png", "--out", "{}\\o#.png", "--frames", "1-3", "--log-messages", "{}\\o3.png"},
                    "one file"},
        // Frame 2's id map is frame 1's output.
        OverlapCase{"id_map_of_a_later_frame",
                    {"f1.png", "f2.png", "ids2.png"},
                    {"--in", "{}\\f#.png", "--out", "{}\\ids#.png", "--frames", "1-2", "--object-ids", "{}\\ids#.png"},
                    "would overwrite the object id map"},
        // Every frame would write one file: x\1\..\o.png and x\2\..\o.png.
        OverlapCase{"frames_share_an_output",
                    {"f1.png", "f2.png"},
                    {"--in", "{}\\f#.png", "--out", "{}\\x\\#\\..\\o.png", "--frames", "1-2"},
                    "two frames"}),
    [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST(FlthostPaths, AnOutputLinkedToALaterInputIsRefused) {
    WorkFolder work("hard_link");
    WriteBytes(work.Path("f1.png"), png_maker::TestPng(3, 2, 1));
    WriteBytes(work.Path("f2.png"), png_maker::TestPng(3, 2, 2));
    // o2.png is another name of f1.png.
    ASSERT_TRUE(CreateHardLinkA(work.Path("o2.png").c_str(), work.Path("f1.png").c_str(), nullptr));
    const FlthostResult run = RunFlthost(
        {"run", Plugin("lossy.flt"), "--in", work.Path("f#.png"), "--out", work.Path("o#.png"), "--frames", "1-2"});
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_NE(run.err.find("would overwrite the input"), std::string::npos) << run.err;
    EXPECT_EQ(work.Contents(), (Names{"f1.png", "f2.png", "o2.png"}));
    EXPECT_EQ(ReadBytes(work.Path("f1.png")), png_maker::TestPng(3, 2, 1));
}

TEST(FlthostPaths, ASheetNeverReplacesOneOfItsImages) {
    WorkFolder work("sheet");
    WriteBytes(work.Path("x.png"), png_maker::TestPng(3, 2));
    for (const std::string& out : {work.Path("x.png"), work.Path(".\\x.png")}) {
        const FlthostResult run = RunFlthost({"sheet", "--out", out, work.Path("x.png")});
        EXPECT_EQ(run.status, 2u) << run.err;
        EXPECT_NE(run.err.find("would overwrite the image"), std::string::npos) << run.err;
        EXPECT_EQ(run.ErrLines(), 1) << run.err;
        EXPECT_EQ(work.Contents(), Names{"x.png"});
        EXPECT_EQ(ReadBytes(work.Path("x.png")), png_maker::TestPng(3, 2));
    }
}

// A name that leads to an existing file whatever its case (Wine's lookup, Windows' file systems) is
// that file. (Two names that differ in case only, both existing, are two files: bin/flthost's test,
// since Wine cannot make the second one.)
TEST(FlthostPaths, ANameThatFindsAnInputIsThatInput) {
    WorkFolder work("case");
    FlthostResult run;
    // B.png does not exist, and opening it finds b.png: refused.
    WriteBytes(work.Path("b.png"), png_maker::TestPng(3, 2, 3));
    run = RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("b.png"), "--out", work.Path("B.png")});
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_NE(run.err.find("would overwrite the input"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(work.Path("b.png")), png_maker::TestPng(3, 2, 3));
}

// ---- one line on stderr for every exit 2

TEST(FlthostMessages, ANoteBeforeAFailureIsNotPrinted) {
    WorkFolder work("note");
    WriteBytes(work.Path("in.png"), png_maker::TestPng(4, 3));
    // Outline asks for object ids, which nothing gives; the output's folder does not exist.
    const FlthostResult run =
        RunFlthost({"run", Plugin("Outline.flt"), "--in", work.Path("in.png"), "--out", work.Path("missing\\o.png")});
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_EQ(run.err.find("no input has them"), std::string::npos) << run.err;
}

TEST(FlthostMessages, ControlCharactersAreEscaped) {
    WorkFolder work("control");
    const FlthostResult run =
        RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("a\nb\x1b.png"), "--out", work.Path("o.png")});
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("a\\nb\\x1B.png"), std::string::npos) << run.err;
}

TEST(FlthostMessages, ALibraryThatIsNoDllIsSaidInWords) {
    WorkFolder work("not_a_dll");
    const std::string text = "not a library\n";
    WriteBytes(work.Path("text.flt"), std::vector<uint8_t>(text.begin(), text.end()));
    const FlthostResult run = RunFlthost({"info", work.Path("text.flt")});
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("not a 64-bit Windows DLL"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('%'), std::string::npos) << run.err;
}

// What cannot be written is a failure: the standard output of info, the message log.
TEST(FlthostMessages, AWriteThatFailsIsExitTwo) {
    WorkFolder work("full");
    const std::string full = "Z:\\dev\\full";
    HANDLE device = CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (device == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no " << full << " here";
    CloseHandle(device);
    FlthostResult run = RunFlthost({"info", Plugin("lossy.flt")}, {}, full);
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;

    WriteBytes(work.Path("in.png"), png_maker::TestPng(4, 3));
    run = RunFlthost(
        {"run", Plugin("lossy.flt"), "--in", work.Path("in.png"), "--out", work.Path("o.png"), "--log-messages", full});
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("message log"), std::string::npos) << run.err;
    EXPECT_EQ(work.Contents(), Names{"in.png"});
}

// ---- a frame that cannot be done: its line, then the next frame; the worst status at the end

TEST(FlthostSequence, EveryFrameIsTriedAndTheWorstStatusWins) {
    WorkFolder work("sequence");
    WriteBytes(work.Path("f1.png"), png_maker::TestPng(4, 3, 1));
    // f2.png is missing, f3.png is no image.
    WriteBytes(work.Path("f3.png"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    WriteBytes(work.Path("f4.png"), png_maker::TestPng(4, 3, 4));
    const FlthostResult run = RunFlthost(
        {"run", Plugin("lossy.flt"), "--in", work.Path("f#.png"), "--out", work.Path("o#.png"), "--frames", "1-4"});
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 3) << run.err;
    EXPECT_NE(run.err.find("flthost: 4 frames: 2 written, 0 skipped, 2 failed\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(work.Path("f2.png")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(work.Path("f3.png")), std::string::npos) << run.err;
    EXPECT_EQ(work.Contents(), (Names{"f1.png", "f3.png", "f4.png", "o1.png", "o4.png"}));
}

TEST(FlthostSequence, AnAbortStopsTheWholeRun) {
    WorkFolder work("abort");
    for (const char* name : {"f1.png", "f2.png", "f3.png"}) WriteBytes(work.Path(name), png_maker::TestPng(4, 3));
    const FlthostResult run = RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("f#.png"), "--out",
                                          work.Path("o#.png"), "--frames", "1-3", "--abort-after", "1", "--jobs", "1"});
    EXPECT_EQ(run.status, 1u) << run.err;
    EXPECT_EQ(run.ErrLines(), 2) << "one frame at a time: only the frame begun is named: " << run.err;
    EXPECT_NE(run.err.find("flthost: 3 frames: 0 written, 0 skipped, 0 failed, 1 aborted, 2 not started\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("aborted"), std::string::npos) << run.err;
    EXPECT_EQ(work.Contents(), (Names{"f1.png", "f2.png", "f3.png"}));
}

}  // namespace

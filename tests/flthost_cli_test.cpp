// flthost's command line as users of image tools expect it: help and version, --opt=value, frame
// lists and printf-style names, options that cannot apply refused, summaries instead of floods, and
// the JSON that tools read. The pieces (frame lists, names, JSON strings, the jobs that fit) in
// process; the program as a user starts it.
#include "flthost_runner.h"
#include "harness.h"
#include "png_maker.h"
#include "test_files.h"

#include "../ambient/ambient_settings.h"
#include "../lossy/lossy_settings.h"
#include "cli.h"
#include "frames.h"
#include "json.h"
#include "paths.h"
#include "report.h"
#include "exr_codec.h"
#include "image_files.h"
#include "run_plan.h"

#include <gtest/gtest.h>

#include <io.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

namespace {

using Names = std::vector<std::string>;

// Gives the plug-in's path from kit::ProgramFolder(), so the tests do not depend on the current
// directory.
std::string Plugin(const char* file) { return kit::ProgramFolder() + "\\" + file; }

// Moves on by one character after each match, not by the length of part, so overlapping matches
// count too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- the pieces

TEST(FrameLists, ExpandInTheOrderGiven) {
    // The list keeps the order typed and is not sorted: "30,10-11" stays 30, 10, 11. A step counts
    // from FIRST and LAST is taken only when a step lands on it: 1-10x3 ends on 10, while 1-10x4
    // gives 1, 5, 9 because the next would be 13. The 18-digit frame needs 64-bit numbers all the
    // way through.
    const struct {
        const char* text;
        std::vector<uint64_t> frames;
    } cases[] = {
        {"7", {7}},
        {"1-4", {1, 2, 3, 4}},
        {"1-10x3", {1, 4, 7, 10}},
        {"1-10x4", {1, 5, 9}},
        {"1-10x2,15,20-22", {1, 3, 5, 7, 9, 15, 20, 21, 22}},
        {"30,10-11", {30, 10, 11}},
        {"999999999999999999", {999999999999999999u}},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> frames;
        EXPECT_EQ(ParseFrames(c.text, frames), "") << c.text;
        EXPECT_EQ(frames, c.frames) << c.text;
    }
}

TEST(FrameLists, RefuseBadFormsRepeatsAndHugeRangesAtOnce) {
    // The million is a limit on the whole list, not on one range: 1-600000 has 600,000 frames and
    // 700000-1300000 has 600,001, each allowed alone, together 1,200,001. A repeat is likewise
    // looked for across the parts, so the 2 after 1-3 is refused.
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {"", "--frames wants"},
        {"5-2", "FIRST <= LAST"},
        {"1-", "--frames wants"},
        {"1-5x0", "--frames wants"},
        {"1,,2", "--frames wants"},
        {"1,", "--frames wants"},
        {"a-b", "--frames wants"},
        {"-3", "--frames wants"},
        {"1-5x", "--frames wants"},
        {"1-3,2", "names frame 2 twice"},
        {"1-2000000000", "more than 1,000,000 frames"},
        {"1-999999999999999999", "more than 1,000,000 frames"},
        {"1-600000,700000-1300000", "more than 1,000,000"},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> frames;
        // The second ParseFrames call belongs to the failure message, and gtest evaluates it only
        // when the expectation fails.
        EXPECT_NE(ParseFrames(c.text, frames).find(c.fault), std::string::npos)
            << c.text << ": " << ParseFrames(c.text, frames);
    }
    std::vector<uint64_t> frames;
    // The limit itself is still allowed: 1-1000000 is exactly 1,000,000 frames, which also ties
    // kMaxFramesPerRun to the number the messages print.
    EXPECT_EQ(ParseFrames("1-1000000", frames), "");
    EXPECT_EQ(frames.size(), kMaxFramesPerRun);
}

TEST(NamePatterns, HashRunsAndPrintfFormsStandForTheFrame) {
    // A width is a minimum, so no digits are lost: frame 12345 through %02d stays 12345, and 123
    // through ## stays 123. A percent sign that does not begin one of the known forms is ordinary
    // text, which is why "50%_" and "%0d" come out unchanged.
    const struct {
        const char* name;
        uint64_t frame;
        const char* path;
    } cases[] = {
        {"shot_####.exr", 7, "shot_0007.exr"}, {"shot_%04d.exr", 7, "shot_0007.exr"},
        {"shot_%d.exr", 7, "shot_7.exr"},      {"shot_%02d.exr", 12345, "shot_12345.exr"},
        {"s_##.png", 123, "s_123.png"},        {"50%_%03d.png", 5, "50%_005.png"},
        {"a%0d_%d.png", 4, "a%0d_4.png"},
    };
    for (const auto& c : cases) {
        Pattern pattern;
        ASSERT_EQ(MakePattern(c.name, true, pattern), "") << c.name;
        EXPECT_EQ(pattern.At(c.frame), c.path) << c.name;
    }
    Pattern pattern;
    // A second frame number is refused whichever way the two are written: # with %04d, %d twice,
    // or two separate runs of #.
    for (const char* twice : {"a_#_%04d.png", "a_%d_%d.png", "a_##_#.png"})
        EXPECT_NE(MakePattern(twice, true, pattern).find("more than one frame number"), std::string::npos) << twice;
    // With false as the second argument nothing is replaced, so a file whose real name contains
    // %04d can still be opened.
    ASSERT_EQ(MakePattern("a_%04d.png", false, pattern), "");
    EXPECT_EQ(pattern.At(3), "a_%04d.png") << "a single frame's name is used as it is";
}

TEST(JsonStrings, EscapeWhatJsonNeedsAndKeepUtf8) {
    // The text is a std::string because one case holds a NUL in its middle; the explicit length 9
    // keeps the bytes after it, which a plain literal would lose.
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a \"b\" c\\d", "\"a \\\"b\\\" c\\\\d\""},
        {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"\x7F", "\"\\u007f\""},
        {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xA5", "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xA5\""},
        // Bytes that are not UTF-8: a Latin-1 u-umlaut, a cut sequence, an overlong slash, a surrogate.
        {"\xFC", "\"\xEF\xBF\xBD\""},
        {"a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    // Each byte that is not part of valid UTF-8 becomes one U+FFFD (EF BF BD), not one for the
    // whole bad sequence: the cut E2 82 gives two and the surrogate ED A0 80 gives three. The
    // output is therefore valid UTF-8 whatever bytes a file name holds.
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << Escaped(c.text);
    EXPECT_EQ(JsonStrings({}), "[]");
    EXPECT_EQ(JsonStrings({"a", "b\""}), "[\"a\", \"b\\\"\"]");
}

TEST(Counts, AreWrittenWithThousandsMarked) {
    // The cases sit on both sides of a new group (999 and 1,000) and check that zeros inside a
    // group are kept: 1000000 is 1,000,000.
    const struct {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0"},          {999, "999"},           {1000, "1,000"},
                 {99990, "99,990"}, {1000000, "1,000,000"}, {123456789, "123,456,789"}};
    for (const auto& c : cases) EXPECT_EQ(CountText(c.n), c.text);
}

TEST(Jobs, TheDefaultFitsTheFreeMemory) {
    // The cost is 11 bytes for each pixel here, so a 3840 x 2160 frame takes 8,294,400 * 11 =
    // 91,238,400 bytes.
    const uint64_t frame4k = FrameBytes(3840, 2160, true);
    EXPECT_EQ(frame4k, uint64_t{3840} * 2160 * 11);
    // The answer is the number of whole frames that fit in the free memory, held between 1 and the
    // number of cores. A zero for the frame or for the memory means "not known", and then the
    // cores alone decide; without that rule a free memory of 0 would look like a full machine and
    // give 1.
    const struct {
        uint64_t frame;
        unsigned cores;
        uint64_t free;
        unsigned jobs;
    } cases[] = {
        {frame4k, 16, frame4k * 4 + 1, 4},  // memory, not cores, decides
        {frame4k, 4, frame4k * 100, 4},     // never more than the cores
        {frame4k, 16, frame4k / 2, 1},      // at least one, even when one does not seem to fit
        {0, 8, 1u << 30, 8},                // nothing known of the frame: one per core
        {frame4k, 8, 0, 8},                 // nothing known of the memory: one per core
    };
    for (const auto& c : cases) EXPECT_EQ(JobsThatFit(c.frame, c.cores, c.free), c.jobs) << c.free;
    // A cgroup's limit, as bin/flthost passes it, caps the machine's free memory.
    ASSERT_EQ(_putenv("KORVO_MEMORY_LIMIT=123456789"), 0);
    // FreeMemory reads the variable from this process's environment at each call, so _putenv takes
    // effect at once. The exact match relies on the machine having at least 123,456,789 bytes
    // free, since the limit can only lower the figure.
    EXPECT_EQ(FreeMemory(), 123456789u);
    ASSERT_EQ(_putenv("KORVO_MEMORY_LIMIT=lots"), 0);
    EXPECT_GT(FreeMemory(), 0u) << "a limit that is no number is not taken";
    // An empty value removes the variable in Microsoft's C runtime, so the tests that follow in
    // this process see the machine's own memory again.
    ASSERT_EQ(_putenv("KORVO_MEMORY_LIMIT="), 0);
}

// A frame's whole cost: OpenEXR keeps the file and the samples of a part it reads whole (a 4K render
// with its passes takes about three frames more), never more of them than the strips' threshold; a PNG
// read whole its filtered rows, and its compressed data where that is larger than the frame.
TEST(Jobs, TheCodecsShareComesFromTheFile) {
    // Builds just the fields these cases vary: the format, a square size and the number of
    // channels. The channels' names do not matter here, so all of them are "C".
    const auto info = [](ImageFormat format, uint32_t side, size_t channels) {
        ImageInfo i;
        i.format = format;
        i.width = i.height = side;
        i.channels.assign(channels, "C");
        return i;
    };
    const uint64_t px1k = 1024 * 1024, px8k = 8192 * 8192;
    // Compressed data of 5000 bytes is smaller than the frame and adds nothing to the sum.
    EXPECT_EQ(CodecWorkingBytes(info(ImageFormat::Png, 1024, 0), 5000), px1k * 2 + px1k * 8 + 2048);
    // Here the compressed data is larger than the frame: 9 bytes a pixel against 8, or 9,437,184
    // against 8,388,608 bytes. It is then added in full.
    EXPECT_EQ(CodecWorkingBytes(info(ImageFormat::Png, 1024, 0), px1k * 9), px1k * 2 + px1k * 8 + 2048 + px1k * 9);
    // At 8192 x 8192 the rows no longer count, and only the 2 bytes a pixel remain: 134,217,728
    // bytes.
    EXPECT_EQ(CodecWorkingBytes(info(ImageFormat::Png, 8192, 0), 5000), px8k * 2);
    // The 24 bytes a pixel are the six channels at 4 bytes a sample, and the 5000 is the size of
    // the file, which for OpenEXR is added even when it is small.
    EXPECT_EQ(CodecWorkingBytes(info(ImageFormat::Exr, 1024, 6), 5000), px1k * 2 + 5000 + px1k * 24);
    // The samples would take 67,108,864 * 24 = 1,610,612,736 bytes, so their share is cut to
    // kExrStripsAbove. The file's size is still added on top.
    EXPECT_EQ(CodecWorkingBytes(info(ImageFormat::Exr, 8192, 6), 5000), px8k * 2 + 5000 + kExrStripsAbove);
}

// What stderr received while body ran.
std::string Stderr(const std::string& path, const std::function<void()>& body) {
    // Text already buffered has to leave before descriptor 2 is switched, or it would land in the
    // capture file.
    std::fflush(stderr);
    const int saved = _dup(2);
    FILE* file = std::fopen(path.c_str(), "wb");
    // Switching the descriptor, not the FILE, leaves the code under test writing to stderr as
    // usual. Descriptor 2 and file then share one open file.
    _dup2(_fileno(file), 2);
    body();
    // This flush must come before the old descriptor is put back, or what body left in the buffer
    // would go to the real stderr and be missing from the result.
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    std::fclose(file);
    return ReadText(path);
}

// On a terminal, a line is never glued onto the progress line: the line is taken away first and
// drawn again after it.
TEST(ProgressLine, OtherLinesGoBetweenItsDrawings) {
    WorkFolder work("progress_line");
    // The whole exchange is compared byte for byte, so the order of these calls is the test: a
    // failure and a note while a line is showing, then a note after it was cleared.
    const std::string err = Stderr(work.Path("err"), [] {
        ShowProgressLine("3/10 frames");
        Fail(kBadInput, "f4.png", "no such file");
        ShowProgressLine("4/10");
        Say("a note");
        ClearProgressLine();
        Say("after");
    });
    // "3/10 frames" has 11 characters, so it is wiped with 11 blanks between two carriage returns.
    // "4/10" is padded with 7 blanks to cover it, and the wipes after that still use 11. Once
    // ClearProgressLine has run, "after" is printed plainly and nothing is drawn again.
    EXPECT_EQ(err,
              "\r3/10 frames"
              "\r           \rflthost: f4.png: no such file\n3/10 frames"
              "\r4/10       "  // padded over the longer line before it
              "\r           \rflthost: a note\n4/10       "
              "\r           \r"
              "flthost: after\n");
    // The line kept is the one from Fail, without the "flthost: " in front: the two Say calls that
    // came later did not replace it.
    EXPECT_EQ(TakeLastLine(), "f4.png: no such file");
    // Taking the line also empties it, so one failure's text cannot be taken for that of a later
    // frame.
    EXPECT_EQ(TakeLastLine(), "");
}

// Usage, parsing and checks come from one table: each option is known to every command it applies
// to and refused by the others, in both spellings.
TEST(OptionTable, OneSpellingOrTheOtherGivesTheSameOptions) {
    // "--layer=" gives an empty value, which is not the same as no value at all.
    const char* equals[] = {"flthost",        "run",      "a.flt",    "--in=x.png", "--out=y.exr", "--exr-pixel=half",
                            "--frames=1-3x2", "--layer=", "--jobs=2", "--quiet"};
    // The empty string after --layer has to be taken as its value. If it were skipped, "--jobs"
    // would become the layer's name and the check for 2 jobs below would fail.
    const char* spaced[] = {"flthost", "run",      "a.flt", "--in",    "x.png", "--out",  "y.exr", "--exr-pixel",
                            "half",    "--frames", "1-3x2", "--layer", "",      "--jobs", "2",     "--quiet"};
    Options a, b;
    // The const_casts only fit the arrays to the char** that main receives.
    ASSERT_EQ(Parse(static_cast<int>(std::size(equals)), const_cast<char**>(equals), a), "");
    ASSERT_EQ(Parse(static_cast<int>(std::size(spaced)), const_cast<char**>(spaced), b), "");
    for (const Options* o : {&a, &b}) {
        EXPECT_EQ(o->in, "x.png");
        EXPECT_EQ(o->out, "y.exr");
        EXPECT_EQ(o->exrPixel, ExrPixel::Half);
        EXPECT_EQ(o->frames, (std::vector<uint64_t>{1, 3}));
        EXPECT_EQ(o->layer, "");
        EXPECT_EQ(o->jobs, 2u);
        EXPECT_TRUE(o->quiet);
    }
    // Each line has one fault, and only the telling part of the message is compared. The number
    // ranges are tried just outside their ends: 0 and 101 for 1 to 100, 10 for 0 to 9.
    const struct {
        std::vector<const char*> args;
        const char* fault;
    } bad[] = {
        {{"flthost", "run", "a.flt", "--quiet=yes"}, "--quiet takes no value"},
        {{"flthost", "run", "a.flt", "--in"}, "--in needs a value"},
        {{"flthost", "run", "a.flt", "--in", "a", "--in", "b"}, "--in given twice"},
        {{"flthost", "info", "a.flt", "--in", "a"}, "--in does not belong to this command"},
        {{"flthost", "sheet", "--json"}, "--json does not belong"},
        {{"flthost", "run", "a.flt", "--colour", "red"}, "--colour wants auto or none"},
        {{"flthost", "run", "a.flt", "--jpeg-quality", "0"}, "from 1 to 100"},
        {{"flthost", "run", "a.flt", "--jpeg-quality=101"}, "from 1 to 100"},
        {{"flthost", "run", "a.flt", "--png-level", "10"}, "from 0 to 9"},
        {{"flthost", "run", "--in", "a"}, "the plug-in file is missing"},
        {{"flthost", "bogus", "a.flt"}, "unknown command 'bogus'"},
        {{"flthost", "help", "bogus"}, "unknown command 'bogus'"},
        {{"flthost", "configure", "a.flt"}, "--settings FILE is missing"},
    };
    for (const auto& c : bad) {
        // A new Options for each line, so that nothing parsed from one case can affect the next.
        Options o;
        EXPECT_NE(Parse(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data()), o).find(c.fault),
                  std::string::npos)
            << c.fault;
    }
    Options o;
    const char* colour[] = {"flthost", "run", "a.flt", "--colour=none", "--jpeg-quality", "80", "--in=a", "--out=b"};
    // The 8 is the number of entries in colour and has to change with it.
    ASSERT_EQ(Parse(8, const_cast<char**>(colour), o), "");
    EXPECT_EQ(o.colour, ColourMode::None);
    EXPECT_EQ(o.jpegQuality, 80);
}

TEST(OptionTable, UsageListsEveryOptionOfTheCommand) {
    // An empty command name asks for the usage of all commands. The text of one command must also
    // leave out what belongs to others: no --frames under info, no sheet under run.
    const std::string run = UsageText("run"), info = UsageText("info"), all = UsageText("");
    for (const char* option : {"--frames LIST", "--report FILE.json", "--require-ids", "--jpeg-quality 1-100",
                               "--layer NAME", "--colour auto|none", "--then PLUGIN.flt"})
        EXPECT_NE(run.find(option), std::string::npos) << option << "\n" << run;
    EXPECT_NE(info.find("--json"), std::string::npos) << info;
    EXPECT_EQ(info.find("--frames"), std::string::npos) << info;
    EXPECT_EQ(run.find("flthost sheet"), std::string::npos) << run;
    for (const char* command :
         {"info", "about", "configure", "defaults", "run", "sheet", "help [COMMAND]", "--version"})
        EXPECT_NE(all.find(std::string("flthost ") + command), std::string::npos) << command;
    // The full text also explains the exit statuses, here the 3 for a cancelled configure.
    EXPECT_NE(all.find("3 configure was cancelled"), std::string::npos);
}

// ---- the program

TEST(Program, HelpAndVersionGoToStdoutWithStatusZero) {
    // --help is answered wherever it stands: the last case names an input that was never made and
    // gives no --out, yet it prints run's usage with status 0 instead of a complaint.
    const struct {
        std::vector<std::string> args;
        const char* start;
    } cases[] = {
        {{"--version"}, "flthost "},
        {{"help"}, "usage:\n  flthost info"},
        {{"--help"}, "usage:\n  flthost info"},
        {{"help", "run"}, "usage:\n  flthost run"},
        {{"run", "--help"}, "usage:\n  flthost run"},
        {{"info", "--help"}, "usage:\n  flthost info"},
        {{"sheet", "--help"}, "usage:\n  flthost sheet"},
        {{"run", Plugin("lossy.flt"), "--in", "x.png", "--help"}, "usage:\n  flthost run"},
    };
    for (const auto& c : cases) {
        const FlthostResult result = RunFlthost(c.args);
        EXPECT_EQ(result.status, 0u) << c.args[0] << " " << result.err;
        EXPECT_EQ(result.err, "") << c.args[0];
        // rfind with position 0 looks only at the start of the text, so this asks whether the
        // output begins with c.start.
        EXPECT_EQ(result.out.rfind(c.start, 0), 0u) << c.args[0] << ": " << result.out;
    }
    const FlthostResult version = RunFlthost({"--version"});
    EXPECT_EQ(Count(version.out, "\n"), 1u) << version.out;
}

TEST(Program, AnUnknownCommandIsNamedAsSuch) {
    // The plug-in named is a real one, so the message can only be about the command. The whole of
    // stderr is compared, which also rules out a second line.
    const FlthostResult result = RunFlthost({"bogus", Plugin("lossy.flt")});
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.err, "flthost: unknown command 'bogus'; see flthost help\n");
}

// Gives each test a work folder named after the running test, so the tests in this group do not
// meet each other's files. Many of them end by comparing the folder's whole contents, which shows
// that a refused run left nothing behind.
class Files : public testing::Test {
protected:
    WorkFolder work{std::string("cli_") + testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::string Path(const std::string& name) const { return work.Path(name); }
    // Writes one 6 x 4 PNG for each number. The format must hold exactly one integer conversion,
    // and names are cut at 63 characters; the default makes in1.png, in2.png and so on, which the
    // tests address as in#.png.
    void Frames(std::initializer_list<int> numbers, const char* format = "in%d.png") {
        for (int n : numbers) {
            char name[64];
            std::snprintf(name, sizeof name, format, n);
            WriteBytes(Path(name), png_maker::TestPng(6, 4, static_cast<uint32_t>(n)));
        }
    }
};

TEST_F(Files, BothSpellingsOfAnOptionWriteTheSameFile) {
    Frames({1});
    ASSERT_EQ(RunFlthost(
                  {"run", Plugin("lossy.flt"), "--in=" + Path("in1.png"), "--out=" + Path("a.png"), "--png-level=6"})
                  .status,
              0u);
    ASSERT_EQ(RunFlthost(
                  {"run", Plugin("lossy.flt"), "--in", Path("in1.png"), "--out", Path("b.png"), "--png-level", "6"})
                  .status,
              0u);
    // The third run leaves the level out. Without it, the test would pass even if both spellings
    // were accepted and then ignored.
    ASSERT_EQ(RunFlthost({"run", Plugin("lossy.flt"), "--in", Path("in1.png"), "--out", Path("c.png")}).status, 0u);
    EXPECT_EQ(ReadBytes(Path("a.png")), ReadBytes(Path("b.png")));
    EXPECT_NE(ReadBytes(Path("a.png")), ReadBytes(Path("c.png"))) << "level 6 is not the default";
}

TEST_F(Files, AFrameListDoesItsFramesOnly) {
    Frames({1, 2, 3, 4, 5, 6, 7, 8}, "in_%04d.png");
    // 1-5x2,8 stands for frames 1, 3, 5 and 8. The input uses the printf form and the output a run
    // of #, so the two ways of writing a name also work together in one run.
    const FlthostResult run = RunFlthost({"run", Plugin("lossy.flt"), "--in", Path("in_%04d.png"), "--out",
                                          Path("out_####.png"), "--frames", "1-5x2,8", "--quiet"});
    ASSERT_EQ(run.status, 0u) << run.err;
    // This is all of stderr: --quiet leaves the summary in place.
    EXPECT_EQ(run.err, "flthost: 4 frames: 4 written, 0 skipped, 0 failed\n");
    for (const char* n : {"0001", "0003", "0005", "0008"})
        EXPECT_TRUE(FileExists(Path(std::string("out_") + n + ".png"))) << n;
    for (const char* n : {"0002", "0004", "0006", "0007"})
        EXPECT_FALSE(FileExists(Path(std::string("out_") + n + ".png"))) << n;
}

TEST_F(Files, MissingFramesAreSummarised) {
    Frames({1});
    // One job keeps the frames in order, so the missing ones named are the first, beginning with
    // in2.png.
    const FlthostResult run = RunFlthost({"run", Plugin("lossy.flt"), "--in", Path("in#.png"), "--out",
                                          Path("out#.png"), "--frames", "1-1000", "--jobs", "1"});
    EXPECT_EQ(run.status, 2u);
    // Of the 999 missing frames five get a line of their own, the other 994 share one, and the
    // summary is the last: 5 + 2 lines.
    EXPECT_EQ(run.ErrLines(), 5 + 2) << run.err;
    EXPECT_NE(run.err.find(Path("in2.png") + ": no such file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("flthost: ... and 994 more frames are missing\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("flthost: 1,000 frames: 1 written, 0 skipped, 999 failed\n"), std::string::npos) << run.err;
    EXPECT_EQ(work.Contents(), (Names{"in1.png", "out1.png"}));
}

TEST_F(Files, AHugeFrameRangeIsRefusedAtOnce) {
    Frames({1});
    const FlthostResult run = RunFlthost(
        {"run", Plugin("lossy.flt"), "--in", Path("in#.png"), "--out", Path("out#.png"), "--frames", "1-2000000000"});
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("more than 1,000,000 frames"), std::string::npos) << run.err;
    // in1.png exists, so a run that had begun would have left an out1.png here.
    EXPECT_EQ(work.Contents(), Names{"in1.png"});
}

TEST_F(Files, OptionsForAnotherOutputFormatAreRefused) {
    Frames({1});
    const struct {
        const char* out;
        std::vector<std::string> option;
        const char* fault;
    } cases[] = {
        {"o.exr", {"--png-level", "3"}, "--png-level does not apply to a OpenEXR output"},
        {"o.png", {"--exr-pixel", "half"}, "--exr-pixel does not apply to a PNG output"},
        {"o.png", {"--jpeg-quality", "80"}, "--jpeg-quality does not apply to a PNG output"},
        {"o.exr", {"--jpeg-quality=80"}, "--jpeg-quality does not apply to a OpenEXR output"},
    };
    // Every case has a good input and a good plug-in, so the option is the only reason to refuse.
    // The unchanged folder shows that the check comes before the output is written.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", Plugin("lossy.flt"), "--in", Path("in1.png"), "--out", Path(c.out)};
        args.insert(args.end(), c.option.begin(), c.option.end());
        const FlthostResult run = RunFlthost(args);
        EXPECT_EQ(run.status, 2u) << c.fault;
        EXPECT_EQ(run.ErrLines(), 1) << run.err;
        EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;
        EXPECT_EQ(work.Contents(), Names{"in1.png"});
    }
}

// Outline asks for object ids; a PNG has none.
TEST_F(Files, RequireIdsFailsAFrameWithoutThemAndQuietKeepsTheNote) {
    Frames({1});
    // The same frame is run twice. With --require-ids the missing ids fail it; without, they are
    // only a note, every pixel gets id 0 and the status is 0.
    FlthostResult run =
        RunFlthost({"run", Plugin("Outline.flt"), "--in", Path("in1.png"), "--out", Path("o.png"), "--require-ids"});
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("Object Outline asks for object ids and no input has them (--require-ids)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(work.Contents(), Names{"in1.png"});
    run = RunFlthost({"run", Plugin("Outline.flt"), "--in", Path("in1.png"), "--out", Path("o.png"), "--quiet"});
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_NE(run.err.find("every pixel gets id 0"), std::string::npos) << "--quiet hides progress only: " << run.err;
}

// A log that cannot be written stops the run before any output, however many frames are at once.
TEST_F(Files, AFailingLogStopsTheRunAtTheSamePointAtAnyJobs) {
    // Under Wine, drive Z: is normally the Unix root, so this is /dev/full, a device that opens
    // but fails each write for want of space. Where it cannot be opened, the test is skipped.
    const std::string full = "Z:\\dev\\full";
    const HANDLE device = CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no " << full << " here";
    CloseHandle(device);
    Frames({1, 2, 3, 4, 5, 6});
    // With three jobs several frames can be under way when the log fails. The message must still
    // come once and no output may appear, just as with one job.
    for (const char* jobs : {"1", "3"}) {
        const FlthostResult run =
            RunFlthost({"run", Plugin("lossy.flt"), "--in", Path("in#.png"), "--out", Path("out#.png"), "--frames",
                        "1-6", "--jobs", jobs, "--log-messages", full});
        EXPECT_EQ(run.status, 2u) << jobs;
        EXPECT_EQ(Count(run.err, "cannot write the message log"), 1u) << run.err;
        EXPECT_NE(run.err.find("0 written"), std::string::npos) << run.err;
        EXPECT_EQ(work.Contents(), (Names{"in1.png", "in2.png", "in3.png", "in4.png", "in5.png", "in6.png"})) << jobs;
    }
}

TEST_F(Files, ASettingsFileThatIsThePluginIsRefused) {
    // Works on a copy of the plug-in, so that a failure of this test cannot damage the file other
    // tests load.
    const std::string plugin = Path("lossy.flt");
    ASSERT_TRUE(CopyFileA(Plugin("lossy.flt").c_str(), plugin.c_str(), FALSE));
    const std::vector<uint8_t> before = ReadBytes(plugin);
    // The settings path is the plug-in's own name, the same name in capitals, and the same name
    // through ".\". A comparison of the plain strings would catch only the first.
    for (const char* command : {"defaults", "configure"})
        for (const std::string& settings : {plugin, Path("LOSSY.FLT"), Path(".\\lossy.flt")}) {
            const FlthostResult run = RunFlthost({command, plugin, "--settings", settings});
            EXPECT_EQ(run.status, 2u) << command << " " << settings;
            EXPECT_EQ(run.ErrLines(), 1) << run.err;
            EXPECT_NE(run.err.find("would overwrite the plug-in"), std::string::npos) << run.err;
        }
    EXPECT_EQ(ReadBytes(plugin), before);
    EXPECT_EQ(work.Contents(), Names{"lossy.flt"});
}

TEST_F(Files, InfoAsJsonNamesTheChannelsOfTheBlockGiven) {
    // Starts from the defaults and changes applyTo alone, so any difference in the channels listed
    // comes from that field.
    AmbientSettings material = ambient::kDefaults;
    material.applyTo = ambient::kMaterialBuffer;
    WriteBytes(Path("material.settings"), BytesOf(material));
    const struct {
        std::vector<std::string> extra;
        const char* channels;
        const char* mask;
    } cases[] = {
        {{}, "\"channels\": [\"object_ids\"]", "\"channel_mask\": 4"},
        {{"--settings", Path("material.settings")}, "\"channels\": [\"material_ids\"]", "\"channel_mask\": 2"},
    };
    // The channels depend on the settings block: without one, info lists object_ids with mask 4;
    // with the material block, material_ids with mask 2. The file's name, the plug-in's name and
    // the block's size stay the same in both.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"info", Plugin("Korvo-Ambient.flt"), "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const FlthostResult run = RunFlthost(args);
        ASSERT_EQ(run.status, 0u) << run.err;
        for (const std::string& part :
             {std::string("{\n  \"file\": \"Korvo-Ambient.flt\",\n"),
              "\"path\": " + JsonString(Plugin("Korvo-Ambient.flt")), std::string("\"name\": \"Ambient Scene Tint\""),
              std::string("\"settings_size\": 44,"), std::string("\"version\": "), std::string(c.channels),
              std::string(c.mask)})
            EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - 2), "}\n");
    }
}

TEST_F(Files, TheReportTellsEveryFrame) {
    // Frame 2 is left out on purpose, so that one report holds both kinds of failure: an input
    // that is missing and a filter that fails.
    Frames({1, 3});
    WriteBytes(Path("bad.settings"), BytesOf(LossySettings{lossy::kMagic, 0, lossy::kHorizontal, {1, 2, 3, 4}}));
    const FlthostResult run =
        RunFlthost({"run", Plugin("Korvo-Crunch.flt"), "--then", Plugin("lossy.flt"), "--settings",
                    Path("bad.settings"), "--in", Path("in#.png"), "--out", Path("out#.png"), "--frames", "1-3",
                    "--jobs", "1", "--report", Path("report.json")});
    EXPECT_EQ(run.status, 2u) << run.err;
    const std::string report = ReadText(Path("report.json"));
    // Frame 2 fails before any filter is to blame, so its entry is null and its status 2. Frames 1
    // and 3 fail in the second filter with status 1. The run takes the worst of these, 2. An
    // entry's index counts from 0, while the message counts from 1: index 1 is "filter 2 of 2".
    for (const std::string& part : {
             std::string(
                 "{\"status\": 2, \"written\": 0, \"skipped\": 0, \"failed\": 3, \"aborted\": 0, \"not_started\": 0,"),
             "{\"frame\": 2, \"input\": " + JsonString(Path("in2.png")) +
                 ", \"output\": " + JsonString(Path("out2.png")) +
                 ", \"result\": \"failed\", \"status\": 2, \"entry\": null, \"message\": " +
                 JsonString(Path("in2.png") + ": no such file; " + Path("out2.png") + " not written") +
                 ", \"notes\": []}",
             std::string("{\"frame\": 3, "),
             std::string(
                 "\"result\": \"failed\", \"status\": 1, \"entry\": {\"index\": 1, \"name\": \"Lossy Compressor\", "
                 "\"file\": \"lossy.flt\"}, \"message\": "),
         })
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    // Twice, for frames 1 and 3: the missing frame 2 never reached the filters.
    EXPECT_EQ(Count(report, "Lossy Compressor (filter 2 of 2) reported failure"), 2u) << report;
    EXPECT_EQ(work.Contents(), (Names{"bad.settings", "in1.png", "in3.png", "report.json"}));
}

TEST_F(Files, AReportOfASingleFrameAndOfAnAbort) {
    Frames({1, 2});
    FlthostResult run = RunFlthost(
        {"run", Plugin("Outline.flt"), "--in", Path("in1.png"), "--out", Path("o.png"), "--report", Path("one.json")});
    ASSERT_EQ(run.status, 0u) << run.err;
    const std::string one = ReadText(Path("one.json"));
    EXPECT_NE(one.find("{\"status\": 0, \"written\": 1,"), std::string::npos) << one;
    // Without --frames there is no frame number, and the report says null instead of inventing
    // one.
    EXPECT_NE(one.find("{\"frame\": null, "), std::string::npos) << one;
    EXPECT_NE(one.find("\"result\": \"written\", \"status\": 0, \"entry\": null, \"message\": \"\", \"notes\": [" +
                       JsonString(Path("in1.png") +
                                  ": Object Outline asks for object ids and no input has them; every pixel gets id 0") +
                       "]}"),
              std::string::npos)
        << one;
    // One job at a time makes the result certain: frame 1 is aborted before frame 2 begins. With
    // more jobs, frame 2 could already be under way and would not be counted as not started.
    run = RunFlthost({"run", Plugin("lossy.flt"), "--in", Path("in#.png"), "--out", Path("out#.png"), "--frames", "1-2",
                      "--jobs", "1", "--abort-after", "1", "--report", Path("abort.json")});
    EXPECT_EQ(run.status, 1u) << run.err;
    const std::string abort = ReadText(Path("abort.json"));
    EXPECT_NE(abort.find(
                  "{\"status\": 1, \"written\": 0, \"skipped\": 0, \"failed\": 0, \"aborted\": 1, \"not_started\": 1,"),
              std::string::npos)
        << abort;
    EXPECT_NE(abort.find(
                  "\"result\": \"aborted\", \"status\": 1, \"entry\": {\"index\": 0, \"name\": \"Lossy Compressor\""),
              std::string::npos)
        << abort;
    EXPECT_NE(abort.find("{\"frame\": 2, "), std::string::npos) << abort;
    EXPECT_NE(abort.find("\"result\": \"not_started\""), std::string::npos) << abort;
}

// A block the plug-in refuses stops the run before its first frame: the report says so.
TEST_F(Files, AReportOfARunThatCouldNotStart) {
    Frames({1, 2});
    // Three bytes are too few for the plug-in's settings block, which is what makes the start
    // fail.
    WriteBytes(Path("short.settings"), {1, 2, 3});
    const FlthostResult run =
        RunFlthost({"run", Plugin("lossy.flt"), "--settings", Path("short.settings"), "--in", Path("in#.png"), "--out",
                    Path("out#.png"), "--frames", "1-2", "--report", Path("report.json")});
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.ErrLines(), 1) << "no summary of frames never begun: " << run.err;
    const std::string report = ReadText(Path("report.json"));
    EXPECT_NE(report.find(
                  "{\"status\": 2, \"written\": 0, \"skipped\": 0, \"failed\": 0, \"aborted\": 0, \"not_started\": 2,"),
              std::string::npos)
        << report;
    // The run's status is 2, but each frame keeps status 0 and an empty message, since none of
    // them was tried. A reader of the report has to look at the result, not at the frame's status
    // alone.
    EXPECT_EQ(Count(report, "\"result\": \"not_started\", \"status\": 0, \"entry\": null, \"message\": \"\""), 2u)
        << report;
}

TEST_F(Files, AReportThatWouldOverwriteAnInputIsRefused) {
    Frames({1});
    // IN1.png differs from the input only in case, and the file lookup leads both names to the
    // same file, so the report would replace the picture being read.
    const FlthostResult run = RunFlthost(
        {"run", Plugin("lossy.flt"), "--in", Path("in1.png"), "--out", Path("o.png"), "--report", Path("IN1.png")});
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("the report"), std::string::npos) << run.err;
    EXPECT_EQ(work.Contents(), Names{"in1.png"});
}

}  // namespace

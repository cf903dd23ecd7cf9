// flthost and names: any script, any length, device names as ordinary files, relative names from the
// working folder it is given, plug-ins by the name given, errors in words.
#include "flthost_runner.h"
#include "harness.h"
#include "png_maker.h"
#include "system_names.h"
#include "test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using Names = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

std::string Plugin(const char* file) { return kit::ProgramFolder() + "\\" + file; }

// FLTHOST_WORKDIR for the programs a test starts, as bin/flthost sets it; the old value back after.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) {
        SetEnvironmentVariableW(L"FLTHOST_WORKDIR", Widen(folder).c_str());
    }
    ~WorkingFolder() { SetEnvironmentVariableW(L"FLTHOST_WORKDIR", nullptr); }
};

// ---- names in every script reach exactly that file

struct ScriptCase {
    const char* name;
    const char* in;
    const char* out;
    Names decoys;  // what a best-fit conversion would make of the names: never read, never written
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class ScriptNames : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptNames, ReachExactlyTheirFile) {
    const ScriptCase& c = GetParam();
    WorkFolder work(std::string("script_") + c.name);
    WriteBytes(work.Path(c.in), png_maker::TestPng(5, 4, 7));
    for (size_t i = 0; i < c.decoys.size(); ++i)
        WriteBytes(work.Path(c.decoys[i]), png_maker::TestPng(3, 2, uint32_t(i)));

    const FlthostResult run =
        RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path(c.in), "--out", work.Path(c.out)});
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(ReadBytes(work.Path(c.in)), png_maker::TestPng(5, 4, 7));
    EXPECT_FALSE(ReadBytes(work.Path(c.out)).empty()) << c.out << " was not written";
    for (size_t i = 0; i < c.decoys.size(); ++i)
        EXPECT_EQ(ReadBytes(work.Path(c.decoys[i])), png_maker::TestPng(3, 2, uint32_t(i))) << c.decoys[i];
    Names expected = c.decoys;
    expected.insert(expected.end(), {c.in, c.out});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(work.Contents(), expected);

    // A missing file of that script is named on stderr in UTF-8, as it was given.
    const std::string missing = std::string("missing-") + c.in;
    const FlthostResult absent =
        RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path(missing), "--out", work.Path(c.out)});
    EXPECT_EQ(absent.status, 2u) << absent.err;
    EXPECT_EQ(absent.ErrLines(), 1) << absent.err;
    EXPECT_NE(absent.err.find(missing + ": no such file"), std::string::npos) << absent.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptNames,
    testing::Values(ScriptCase{"latin_extended", "\xC4\x81.png", "\xC5\x8D.png", {"a.png", "o.png"}},
                    ScriptCase{"cjk", "\xE6\xBC\xA2\xE5\xAD\x97.png", "\xE5\x87\xBA\xE5\x8A\x9B.png", {}},
                    ScriptCase{"emoji", "\xF0\x9F\x8E\xA8.png", "\xF0\x9F\x96\xBC\xEF\xB8\x8F.png", {}},
                    ScriptCase{"hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.png", "\xD7\xA4\xD7\x9C\xD7\x98.png", {}},
                    ScriptCase{"arabic",
                               "\xD8\xB5\xD9\x88\xD8\xB1\xD8\xA9.png",
                               "\xD9\x86\xD8\xAA\xD9\x8A\xD8\xAC\xD8\xA9.png",
                               {}}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// ---- names over 260 characters, and a working folder that long

// A folder below the work folder whose full name is well over 260 characters.
std::string MakeLongFolder(const WorkFolder& work) {
    std::string folder = work.Path("");
    folder.pop_back();
    for (int i = 0; i < 3; ++i) {
        folder += "\\" + std::string(100, char('p' + i));
        CreateDirectoryW(SystemPath(folder).c_str(), nullptr);
    }
    return folder;
}

TEST(FlthostLongNames, AFileOver260CharactersIsReadAndWritten) {
    WorkFolder work("long_path");
    const std::string folder = MakeLongFolder(work);
    ASSERT_GT(folder.size(), 300u);
    ASSERT_TRUE(WriteBytes(folder + "\\in.png", png_maker::TestPng(5, 4)));
    const FlthostResult run = RunFlthost({"run", Plugin("lossy.flt"), "--in", folder + "\\in.png", "--out",
                                          folder + "\\out.png", "--log-messages", folder + "\\log.txt"});
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(FolderContents(folder), (Names{"in.png", "log.txt", "out.png"}));
    EXPECT_FALSE(ReadBytes(folder + "\\out.png").empty());
}

TEST(FlthostLongNames, RelativeNamesStartFromAWorkingFolderOver260Characters) {
    WorkFolder work("long_cwd");
    const std::string folder = MakeLongFolder(work);
    ASSERT_TRUE(WriteBytes(folder + "\\in.png", png_maker::TestPng(5, 4)));
    WorkingFolder cwd(folder);
    const FlthostResult run = RunFlthost({"run", Plugin("lossy.flt"), "--in", "in.png", "--out", "out.png"});
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(FolderContents(folder), (Names{"in.png", "out.png"}));
}

// ---- names of Windows devices are ordinary files

class DeviceNames : public testing::TestWithParam<const char*> {};

TEST_P(DeviceNames, AreFilesAsInputOutputAndLog) {
    const std::string device = GetParam();
    WorkFolder work("device_" + device);
    const std::string in = device + ".png", out = device + "-out.png", log = device + ".txt";
    ASSERT_TRUE(WriteBytes(work.Path(in), png_maker::TestPng(5, 4)));
    // Relative and absolute names alike.
    WorkingFolder cwd(work.Path(""));
    FlthostResult run =
        RunFlthost({"run", Plugin("lossy.flt"), "--in", in, "--out", work.Path(out), "--log-messages", log});
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_FALSE(ReadBytes(work.Path(out)).empty());
    EXPECT_NE(ReadText(work.Path(log)).find("progress"), std::string::npos) << "the log went to the device";

    // As the output: written as the file of that name.
    const std::string deviceOut = device + ".png";
    ASSERT_TRUE(WriteBytes(work.Path("plain.png"), png_maker::TestPng(5, 4, 2)));
    run = RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("plain.png"), "--out", deviceOut});
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_NE(ReadBytes(work.Path(deviceOut)), png_maker::TestPng(5, 4)) << "not replaced by the new output";
    Names expected = {in, log, out, "plain.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(work.Contents(), expected);
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceNames, testing::Values("con", "PRN", "aux", "nul", "com1"));

// ---- a plug-in named by a relative name is that file

TEST(FlthostPluginNames, ARelativeNameLoadsThatFile) {
    WorkFolder work("relative_plugin");
    WorkingFolder cwd(work.Path(""));
    // lossy.flt here is Outline: the one beside flthost.exe must not be loaded in its place.
    ASSERT_TRUE(WriteBytes(work.Path("lossy.flt"), ReadBytes(Plugin("Outline.flt"))));
    for (const char* name : {"lossy.flt", ".\\lossy.flt", "./lossy.flt"}) {
        const FlthostResult run = RunFlthost({"info", name});
        EXPECT_EQ(run.status, 0u) << name << ": " << run.err;
        EXPECT_NE(run.out.find("Outline"), std::string::npos) << name << ": " << run.out;
        EXPECT_EQ(run.out.find("Lossy"), std::string::npos) << name << ": " << run.out;
    }
    // A damaged file of that name is refused, not stood in for.
    const std::string text = "damaged\n";
    ASSERT_TRUE(WriteBytes(work.Path("lossy.flt"), std::vector<uint8_t>(text.begin(), text.end())));
    const FlthostResult run = RunFlthost({"info", "lossy.flt"});
    EXPECT_EQ(run.status, 2u) << run.out;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("not a 64-bit Windows DLL"), std::string::npos) << run.err;
}

// ---- file errors in words, the Windows code only as a detail

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // {} at the start of an argument is the work folder
    const char* words;
    const char* code;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class ErrorWords : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorWords, NameTheFault) {
    const ErrorCase& c = GetParam();
    WorkFolder work(std::string("words_") + c.name);
    WriteBytes(work.Path("in.png"), png_maker::TestPng(5, 4));
    CreateDirectoryW(SystemPath(work.Path("folder")).c_str(), nullptr);
    std::vector<std::string> args;
    for (std::string arg : c.args) args.push_back(arg.rfind("{}", 0) == 0 ? work.Path(arg.substr(3)) : arg);
    const FlthostResult run = RunFlthost(args);
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::string("(Windows error ") + c.code + ")"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("(error "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, ErrorWords,
                         testing::Values(ErrorCase{"missing_folder",
                                                   {"run", Plugin("lossy.flt"), "--in", "{}\\in.png", "--out",
                                                    "{}\\none\\o.png"},
                                                   "the folder does not exist",
                                                   "3"},
                                         ErrorCase{"name_too_long",
                                                   {"run", Plugin("lossy.flt"), "--in", "{}\\in.png", "--out",
                                                    "{}\\" + std::string(300, 'n') + ".png"},
                                                   "the name is too long",
                                                   "206"},
                                         ErrorCase{"log_is_a_folder",
                                                   {"run", Plugin("lossy.flt"), "--in", "{}\\in.png", "--out",
                                                    "{}\\o.png", "--log-messages", "{}\\folder"},
                                                   "permission denied",
                                                   "5"}),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---- a sheet too large for a PNG is refused before its canvas is made

TEST(FlthostSheetSize, ImagesThatMakeItTooHighAreRefusedInOneLine) {
    WorkFolder work("sheet_size");
    ASSERT_TRUE(WriteBytes(work.Path("tall.png"), png_maker::TestPng(1, 65535)));
    std::vector<std::string> args = {"sheet", "--out", work.Path("sheet.png")};
    for (int i = 0; i < 200; ++i) args.push_back(work.Path("tall.png"));
    const FlthostResult run = RunFlthost(args);
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    EXPECT_NE(run.err.find("at most 65535"), std::string::npos) << run.err;
    EXPECT_EQ(work.Contents(), Names{"tall.png"});
}

// Labels in any script are drawn as their own letters: ā is not a, and the same label is the same sheet.
TEST(FlthostSheetSize, LabelsKeepTheirLetters) {
    WorkFolder work("sheet_labels");
    ASSERT_TRUE(WriteBytes(work.Path("x.png"), png_maker::TestPng(8, 6)));
    std::map<std::string, Bytes> sheets;
    for (const char* label : {"a", "\xC4\x81", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}) {
        const std::string out = work.Path("sheet.png");
        const FlthostResult run = RunFlthost({"sheet", "--out", out, "--label", label, work.Path("x.png")});
        EXPECT_EQ(run.status, 0u) << run.err;
        sheets[label] = ReadBytes(out);
        EXPECT_FALSE(sheets[label].empty());
    }
    EXPECT_NE(sheets["a"], sheets["\xC4\x81"]);
    EXPECT_NE(sheets["\xC4\x81"], sheets["\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"]);
    const FlthostResult again =
        RunFlthost({"sheet", "--out", work.Path("again.png"), "--label", "\xC4\x81", work.Path("x.png")});
    EXPECT_EQ(ReadBytes(work.Path("again.png")), sheets["\xC4\x81"]);
}

}  // namespace

// The temporary file an output is written to: made new, never through a name or link that is there,
// gone when its writer is killed, removed by a later run when its writer is gone, and never moved
// into a folder that was replaced while it was written.
#include "file_io.h"
#include "flthost_runner.h"
#include "harness.h"
#include "png_maker.h"
#include "system_names.h"
#include "test_files.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

std::string Plugin(const char* file) { return kit::ProgramFolder() + "\\" + file; }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool IsTemporary(const std::string& name) { return name.find(".korvo-tmp-") != std::string::npos; }

Names Temporaries(const std::string& folder) {
    Names found;
    for (const std::string& name : FolderContents(folder))
        if (IsTemporary(name)) found.push_back(name);
    return found;
}

bool WriteWhole(const std::string& target, const Bytes& bytes, std::string& error) {
    AtomicFile file;
    return file.Open(target, error) && file.Write(bytes.data(), bytes.size()) && file.Commit(error);
}

TEST(Temporaries, ALinkPlantedAtTheNameIsNotWrittenThrough) {
    WorkFolder work("planted_link");
    const std::string target = work.Path("o.png");
    ASSERT_TRUE(WriteBytes(work.Path("victim.png"), Text("victim")));
    // The name this process writes first: taken by another name of the victim.
    const std::string planted = AtomicFile::TemporaryPathFor(target);
    ASSERT_TRUE(CreateHardLinkW(SystemPath(planted).c_str(), SystemPath(work.Path("victim.png")).c_str(), nullptr));

    std::string error;
    EXPECT_TRUE(WriteWhole(target, Text("new"), error)) << error;
    EXPECT_EQ(ReadBytes(work.Path("victim.png")), Text("victim"));
    EXPECT_EQ(ReadBytes(planted), Text("victim"));
    EXPECT_EQ(ReadBytes(target), Text("new"));
    EXPECT_EQ(work.Contents().size(), 3u) << "the output, the victim and the planted name, nothing else";
}

TEST(Temporaries, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    WorkFolder work("target_link");
    ASSERT_TRUE(WriteBytes(work.Path("victim.png"), Text("victim")));
    ASSERT_TRUE(
        CreateHardLinkW(SystemPath(work.Path("o.png")).c_str(), SystemPath(work.Path("victim.png")).c_str(), nullptr));
    std::string error;
    EXPECT_TRUE(WriteWhole(work.Path("o.png"), Text("new"), error)) << error;
    EXPECT_EQ(ReadBytes(work.Path("victim.png")), Text("victim"));
    EXPECT_EQ(ReadBytes(work.Path("o.png")), Text("new"));
}

TEST(Temporaries, AFolderReplacedWhileWritingIsNotWrittenInto) {
    WorkFolder work("replaced_folder");
    const std::string out = work.Path("out"), moved = work.Path("moved");
    ASSERT_TRUE(CreateDirectoryW(SystemPath(out).c_str(), nullptr));
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Open(out + "\\o.png", error)) << error;
    ASSERT_TRUE(file.Write("new", 3));
    // Another folder now has the name the output was to go to.
    ASSERT_TRUE(MoveFileW(SystemPath(out).c_str(), SystemPath(moved).c_str()));
    ASSERT_TRUE(CreateDirectoryW(SystemPath(out).c_str(), nullptr));
    EXPECT_FALSE(file.Commit(error));
    EXPECT_NE(error.find("was replaced"), std::string::npos) << error;
    EXPECT_EQ(FolderContents(out), Names{});
    // Removed, or (Wine removes a file by the name it was opened with) left empty for a later run.
    for (const std::string& name : FolderContents(moved)) {
        EXPECT_TRUE(IsTemporary(name)) << name;
        EXPECT_EQ(ReadBytes(moved + "\\" + name), Bytes{}) << name;
    }
}

TEST(Temporaries, TwoWritersOfOneTargetTakeTwoNames) {
    WorkFolder work("two_writers");
    AtomicFile first, second;
    std::string error;
    ASSERT_TRUE(first.Open(work.Path("o.png"), error)) << error;
    ASSERT_TRUE(second.Open(work.Path("o.png"), error)) << error;
    ASSERT_TRUE(first.Write("first", 5));
    ASSERT_TRUE(second.Write("second", 6));
    EXPECT_EQ(Temporaries(work.Path("")).size(), 2u);
    ASSERT_TRUE(first.Commit(error)) << error;
    ASSERT_TRUE(second.Commit(error)) << error;
    EXPECT_EQ(ReadBytes(work.Path("o.png")), Text("second"));
    EXPECT_EQ(work.Contents(), Names{"o.png"});
}

// A killed writer leaves nothing: its temporary goes with its handle.
TEST(Temporaries, AKilledRunLeavesNoTemporary) {
    WorkFolder work("killed");
    ASSERT_TRUE(WriteBytes(work.Path("in.png"), png_maker::TestPng(2048, 2048)));
    bool seen = false;
    const FlthostResult run = RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("in.png"), "--out",
                                          work.Path("o.png"), "--png-level", "9"},
                                         [&](HANDLE process) {
                                             while (WaitForSingleObject(process, 0) == WAIT_TIMEOUT && !seen) {
                                                 seen = !Temporaries(work.Path("")).empty();
                                                 if (!seen) Sleep(1);
                                             }
                                             TerminateProcess(process, 77);
                                             WaitForSingleObject(process, 10000);
                                         });
    ASSERT_TRUE(seen) << "the run ended before its temporary was seen: " << run.err;
    EXPECT_EQ(run.status, 77u);
    EXPECT_EQ(work.Contents(), Names{"in.png"});
}

// What killed runs left, older than this run: removed when a run writes that output; a temporary
// its writer still holds, or one of another output, stays.
TEST(Temporaries, ALaterRunRemovesWhatGoneWritersLeft) {
    WorkFolder work("stale");
    ASSERT_TRUE(WriteBytes(work.Path("in.png"), png_maker::TestPng(5, 4)));
    const std::string stale = ".o.png.korvo-tmp-elsewhere-7-00000000000000aa";
    const std::string other = ".p.png.korvo-tmp-elsewhere-7-00000000000000bb";
    const std::string live = ".o.png.korvo-tmp-elsewhere-8-00000000000000cc";
    for (const std::string& name : {stale, other, live}) ASSERT_TRUE(WriteBytes(work.Path(name), Text("partial")));
    // All three an hour old.
    for (const std::string& name : {stale, other, live}) {
        HANDLE file = CreateFileW(SystemPath(work.Path(name)).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        t.QuadPart -= 36000000000ull;
        const FILETIME old{t.LowPart, t.HighPart};
        EXPECT_TRUE(SetFileTime(file, &old, &old, &old));
        CloseHandle(file);
    }
    // The live one's writer holds its lock, as every writer does.
    HANDLE holder =
        CreateFileW(SystemPath(work.Path(live)).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED pastTheEnd{};
    pastTheEnd.OffsetHigh = 0x40000000;
    ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &pastTheEnd));

    // --skip-existing does not take a temporary for the output.
    const FlthostResult run = RunFlthost(
        {"run", Plugin("lossy.flt"), "--in", work.Path("in.png"), "--out", work.Path("o.png"), "--skip-existing"});
    EXPECT_EQ(run.status, 0u) << run.err;
    CloseHandle(holder);
    Names expected = {other, live, "in.png", "o.png"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(work.Contents(), expected);
}

}  // namespace

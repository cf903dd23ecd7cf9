// A run's queue of filters and its workers: one decode and one encode per frame through every
// filter in order, the same files whatever the number of frames at once, and resumable sequences.
#include "flthost_runner.h"
#include "harness.h"
#include "png_maker.h"
#include "test_files.h"

#include "exr_maker.h"
#include "image_files.h"
#include "lossy_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Plug-ins are named through kit::ProgramFolder(), so no test here depends on the working folder
// to find them.
std::string Plugin(const char* file) { return kit::ProgramFolder() + "\\" + file; }

// A settings file is simply the raw bytes of a LossySettings: the defaults with one field changed.
// The struct is copied whole, padding included, so the file matches the plug-in only while both
// share the layout in lossy_settings.h.
std::vector<uint8_t> LossyBlock(int32_t spacing) {
    LossySettings settings = lossy::kDefaults;
    settings.spacing = spacing;
    std::vector<uint8_t> block(sizeof settings);
    std::memcpy(block.data(), &settings, sizeof settings);
    return block;
}

// The bytes are not converted, so searches such as "frame 1\n" need the log to end its lines with
// a bare line feed; "\r\n" would not match.
std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs two filters in one queue, then the same two in separate runs that pass a.png between them.
// The files can match byte for byte only if what the first filter hands on inside the queue leads
// the second to the same result as what is read back from a.png.
TEST(Queue, EqualsOneRunPerFilter) {
    WorkFolder work("queue_equals");
    WriteBytes(work.Path("in.png"), png_maker::TestPng(37, 23, 5));
    WriteBytes(work.Path("lossy.settings"), LossyBlock(3));
    // --settings comes after the second plug-in and so belongs to Lossy. Crunch gets no settings
    // here or in its single run below, which keeps the two sides comparable.
    const FlthostResult queued = RunFlthost({"run", Plugin("Korvo-Crunch.flt"), "--then", Plugin("lossy.flt"),
                                             "--settings", work.Path("lossy.settings"), "--in", work.Path("in.png"),
                                             "--out", work.Path("queued.png"), "--log-messages", work.Path("log")});
    ASSERT_EQ(queued.status, 0u) << queued.err;
    ASSERT_EQ(RunFlthost({"run", Plugin("Korvo-Crunch.flt"), "--in", work.Path("in.png"), "--out", work.Path("a.png")})
                  .status,
              0u);
    ASSERT_EQ(RunFlthost({"run", Plugin("lossy.flt"), "--settings", work.Path("lossy.settings"), "--in",
                          work.Path("a.png"), "--out", work.Path("b.png")})
                  .status,
              0u);
    EXPECT_EQ(ReadBytes(work.Path("queued.png")), ReadBytes(work.Path("b.png")));
    // The log says which filter of the queue sent what.
    const std::string log = Text(work.Path("log"));
    // The first heading must be at offset 0, so nothing may be logged ahead of it.
    const size_t first = log.find("filter 1 Crunch Compressor\n"), second = log.find("filter 2 Lossy Compressor\n");
    ASSERT_EQ(first, 0u) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_NE(log.find("progress", first), std::string::npos);
    // Searching from the second heading leaves out what was logged before it, so a progress
    // message from Crunch alone cannot satisfy this.
    EXPECT_NE(log.find("progress", second), std::string::npos);
}

TEST(Queue, AFailingFilterIsNamedAndStopsTheFrame) {
    WorkFolder work("queue_fails");
    WriteBytes(work.Path("in.png"), png_maker::TestPng(8, 6, 2));
    WriteBytes(work.Path("bad.settings"), LossyBlock(0));  // the filter refuses a spacing below 1
    const FlthostResult run =
        RunFlthost({"run", Plugin("Korvo-Crunch.flt"), "--then", Plugin("lossy.flt"), "--settings",
                    work.Path("bad.settings"), "--in", work.Path("in.png"), "--out", work.Path("out.png")});
    // Status 1 means a filter ran and reported failure. Faults in the arguments give 2, as in the
    // usage cases of the next test.
    EXPECT_EQ(run.status, 1u) << run.err;
    EXPECT_EQ(run.ErrLines(), 1) << run.err;
    // Filters are counted from 1 in the message, as in the log headings.
    EXPECT_NE(run.err.find("Lossy Compressor (filter 2 of 2) reported failure"), std::string::npos) << run.err;
    // There is no out.png: Crunch's finished result is not written when the filter after it fails.
    EXPECT_EQ(work.Contents(), (std::vector<std::string>{"bad.settings", "in.png"}));
}

TEST(Queue, EachSettingsFileBelongsToTheFilterBeforeIt) {
    WorkFolder work("queue_usage");
    WriteBytes(work.Path("in.png"), png_maker::TestPng(4, 4, 1));
    WriteBytes(work.Path("lossy.settings"), LossyBlock(3));
    // Each row is only the part under test; the loop below adds --in and --out, so a refusal
    // cannot be put down to those being absent. Every row needs at least four entries, because the
    // failure message prints args[3].
    const std::vector<std::vector<std::string>> bad = {
        // Lossy's block given to Crunch.
        {"run", Plugin("Korvo-Crunch.flt"), "--settings", work.Path("lossy.settings"), "--then", Plugin("lossy.flt")},
        {"run", Plugin("lossy.flt"), "--settings", work.Path("lossy.settings"), "--settings",
         work.Path("lossy.settings")},
        {"run", Plugin("lossy.flt"), "--then", work.Path("in.png")},
        {"run", Plugin("lossy.flt"), "--jobs", "0"},
        {"run", Plugin("lossy.flt"), "--jobs", "many"},
    };
    // Taken by value because the loop appends to it.
    for (std::vector<std::string> args : bad) {
        // "in" and "out" are placeholders swapped for real paths, while "--in" and "--out" pass
        // through unchanged, since strcmp compares whole strings. The tail becomes --in, the path
        // of in.png, --out, the path of o.png.
        for (const char* tail : {"--in", "in", "--out", "out"})
            args.push_back(std::strcmp(tail, "in") == 0    ? work.Path("in.png")
                           : std::strcmp(tail, "out") == 0 ? work.Path("o.png")
                                                           : tail);
        const FlthostResult run = RunFlthost(args);
        EXPECT_EQ(run.status, 2u) << args[3] << ": " << run.err;
        EXPECT_EQ(run.ErrLines(), 1) << run.err;
    }
    // No o.png: a refused command line leaves the folder as it was.
    EXPECT_EQ(work.Contents(), (std::vector<std::string>{"in.png", "lossy.settings"}));
}

// Frames at once: every output and the message log as with one frame at a time.
TEST(Jobs, SameFilesAsOneAtATime) {
    // Each frame is made with its own n, so outputs swapped between frames would show up as
    // differences. Seven frames do not divide evenly among three workers, so they cannot all stay
    // busy to the end.
    WorkFolder work("jobs_same");
    for (int n = 1; n <= 7; ++n)
        WriteBytes(work.Path("in" + std::to_string(n) + ".png"), png_maker::TestPng(29, 17, n));
    // The run with one job is the reference. The tag keeps the outputs and logs of the two runs
    // apart.
    for (const char* jobs : {"1", "3"}) {
        const std::string tag = std::string("j") + jobs;
        const FlthostResult run = RunFlthost({"run", Plugin("Korvo-Ambient.flt"), "--then", Plugin("lossy.flt"), "--in",
                                              work.Path("in#.png"), "--out", work.Path(tag + "_#.png"), "--frames",
                                              "1-7", "--jobs", jobs, "--log-messages", work.Path(tag + ".log")});
        ASSERT_EQ(run.status, 0u) << run.err;
    }
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(ReadBytes(work.Path("j1_" + std::to_string(n) + ".png")),
                  ReadBytes(work.Path("j3_" + std::to_string(n) + ".png")))
            << "frame " << n;
    // Workers may finish frames in any order, yet the logs must be equal as whole texts, so the
    // order of the messages counts as well as their content.
    EXPECT_EQ(Text(work.Path("j1.log")), Text(work.Path("j3.log")));
}

TEST(Jobs, AnAbortStopsEveryWorker) {
    WorkFolder work("jobs_abort");
    // Six frames for three workers leave some still waiting when the abort comes, so the test also
    // covers frames that no worker should go on to start.
    for (int n = 1; n <= 6; ++n)
        WriteBytes(work.Path("in" + std::to_string(n) + ".png"), png_maker::TestPng(16, 40, n));
    const FlthostResult run =
        RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("in#.png"), "--out", work.Path("out#.png"),
                    "--frames", "1-6", "--jobs", "3", "--abort-after", "1"});
    EXPECT_EQ(run.status, 1u) << run.err;
    // rfind with position 0 can match only at the start, so this is a prefix test: no output file
    // may remain, whichever frame was aborted.
    for (const std::string& name : work.Contents()) EXPECT_EQ(name.rfind("out", 0), std::string::npos) << name;
    EXPECT_NE(run.err.find("aborted"), std::string::npos) << run.err;
    EXPECT_LE(run.ErrLines(), 4) << "at most the frames the workers had begun, and the summary: " << run.err;
}

// A worker's next frame of the same size reuses the last one's memory: nothing of the last frame's
// ids may reach it.
TEST(Jobs, AFrameGetsNoIdsOfTheFrameBefore) {
    // Runs five frames through one worker, then each frame in a run of its own, where no earlier
    // frame exists. Any id left over from a previous frame would make the two outputs differ.
    WorkFolder work("jobs_ids");
    const uint32_t w = 12, h = 9;
    // The object is a block 4 pixels wide and 3 high, away from the edges; the other ids stay 0.
    // Its first row, y = 3, fills indexes 3 * 12 + 4 = 40 to 43.
    std::vector<double> ids(w * h, 0.0);
    for (uint32_t y = 3; y < 6; ++y)
        for (uint32_t x = 4; x < 8; ++x) ids[y * w + x] = 1;  // Outline's default object
    const std::vector<double> grey(w * h, 0.5), smallGrey(5 * 4, 0.5);
    using exrmaker::Channel;
    // Makes a grey EXR with the same values in B, G and R, plus the channels in more. The colour
    // is flat, so an outline can come only from the ids. v must hold width * height values.
    const auto colour = [](uint32_t width, uint32_t height, const std::vector<double>& v, std::vector<Channel> more) {
        std::vector<Channel> channels = {Channel{"B", ExrType::Half, v}, Channel{"G", ExrType::Half, v},
                                         Channel{"R", ExrType::Half, v}};
        channels.insert(channels.end(), more.begin(), more.end());
        return exrmaker::Make(width, height, channels);
    };
    // The order matters. Frame 2 has no ids and follows one of the same size that has them. Frame
    // 4 is smaller, and frame 5 returns to 12 by 9 without ids, so those of frame 3 would show if
    // they had survived the change of size.
    WriteBytes(work.Path("in1.exr"), colour(w, h, grey, {Channel{"IndexOB", ExrType::Float, ids}}));
    WriteBytes(work.Path("in2.exr"), colour(w, h, grey, {}));
    WriteBytes(work.Path("in3.exr"), colour(w, h, grey, {Channel{"IndexOB", ExrType::Float, ids}}));
    WriteBytes(work.Path("in4.exr"), colour(5, 4, smallGrey, {}));
    WriteBytes(work.Path("in5.exr"), colour(w, h, grey, {}));
    // One job sends every frame through the same worker in turn. With more, frame 2 could go to a
    // worker that never held frame 1, and the test would prove nothing.
    const FlthostResult run = RunFlthost({"run", Plugin("Outline.flt"), "--in", work.Path("in#.exr"), "--out",
                                          work.Path("seq#.png"), "--frames", "1-5", "--jobs", "1"});
    ASSERT_EQ(run.status, 0u) << run.err;
    for (int n = 1; n <= 5; ++n) {
        const std::string alone = "alone" + std::to_string(n) + ".png";
        const std::string in = work.Path("in" + std::to_string(n) + ".exr");
        ASSERT_EQ(RunFlthost({"run", Plugin("Outline.flt"), "--in", in, "--out", work.Path(alone)}).status, 0u);
        EXPECT_EQ(ReadBytes(work.Path("seq" + std::to_string(n) + ".png")), ReadBytes(work.Path(alone)))
            << "frame " << n;
    }
}

// Only a whole file is a frame done: an empty or cut-short output (a task that died) is done again.
TEST(SkipExisting, LeavesOutFramesAlreadyDone) {
    WorkFolder work("skip_existing");
    for (int n = 1; n <= 4; ++n) WriteBytes(work.Path("in" + std::to_string(n) + ".png"), png_maker::TestPng(5, 5, n));
    // Made with 99, unlike any input, so that frame 2 being processed again would change the file
    // and be noticed.
    const std::vector<uint8_t> done = png_maker::TestPng(5, 5, 99);
    WriteBytes(work.Path("out2.png"), done);
    WriteBytes(work.Path("out3.png"), {});
    // The closing IEND chunk is 12 bytes: a 4-byte length of zero, the 4-byte type and a 4-byte
    // CRC. Cutting exactly these leaves all the image data in place, so only a check for the end
    // of the file can tell that it is incomplete.
    WriteBytes(work.Path("out4.png"), std::vector<uint8_t>(done.begin(), done.end() - 12));  // no IEND
    const FlthostResult run =
        RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("in#.png"), "--out", work.Path("out#.png"),
                    "--frames", "1-4", "--skip-existing", "--log-messages", work.Path("log")});
    ASSERT_EQ(run.status, 0u) << run.err;
    // Frame 1 has no output, frame 3 an empty one and frame 4 a cut one, which makes three
    // written; frame 2 is the one skipped.
    EXPECT_NE(run.err.find("4 frames: 3 written, 1 skipped, 0 failed"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(work.Path("out2.png")), done);
    const std::string log = Text(work.Path("log"));
    EXPECT_EQ(log.find("frame 2\n"), std::string::npos) << log;
    for (const char* n : {"1", "3", "4"}) {
        EXPECT_NE(log.find(std::string("frame ") + n + "\n"), std::string::npos) << log;
        const std::vector<uint8_t> out = ReadBytes(work.Path(std::string("out") + n + ".png"));
        // Must come before the next check, which steps back 8 bytes from the end and would leave
        // the buffer if the file were shorter.
        ASSERT_GT(out.size(), 12u);
        // The last 8 bytes of a whole PNG are the IEND type and its CRC, so the type lies from 8
        // to 4 bytes before the end.
        EXPECT_EQ(std::string(out.end() - 8, out.end() - 4), "IEND") << "out" << n << ".png is whole";
    }
}

// What an output's header says, and its pixels, read back through flthost's own readers.
struct Decoded : FrameTarget {
    std::vector<BMM_Color_64> pixels;
    std::vector<uint16_t> objects;
    std::vector<uint8_t> materials;
    // Sizes all three planes, so it has to be called before ObjectIds or MaterialIds for their
    // pointers to have room for the frame. A later call with a larger size may move the buffers
    // and leave earlier pointers dangling.
    BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
        // Widening before the multiplication keeps the product from wrapping at 32 bits.
        pixels.resize(size_t{width} * height);
        objects.resize(pixels.size());
        materials.resize(pixels.size());
        return pixels.data();
    }
    uint16_t* ObjectIds() override { return objects.data(); }
    uint8_t* MaterialIds() override { return materials.data(); }
    ImageInfo info;
};

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
// function returning Decoded cannot do. After a failed read the caller still gets the object, with
// whatever had been filled in, and the test is marked as failed.
Decoded ReadBack(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    Decoded decoded;
    std::string error;
    EXPECT_TRUE(ReadFrame(*MemorySource(bytes.data(), bytes.size()), {}, decoded, decoded.info, error))
        << path << ": " << error;
    return decoded;
}

// An EXR output keeps the input's pixel type and compression unless told; a PNG input gives float.
TEST(OutputFormats, ExrPixelTypeAndCompression) {
    WorkFolder work("exr_pixel");
    const uint32_t w = 10, h = 7;
    using exrmaker::Channel;
    const std::vector<double> ramp = exrmaker::Ramp(w, h, 3);
    // Piz differs from the Zip expected for a PNG input, so the cases can tell a compression kept
    // from the input from the one used when the input has none to keep.
    exrmaker::Layout piz;
    piz.compression = ExrCompression::Piz;
    WriteBytes(work.Path("half.exr"),
               exrmaker::Make(w, h,
                              {Channel{"R", ExrType::Half, ramp}, Channel{"G", ExrType::Half, ramp},
                               Channel{"B", ExrType::Half, ramp}},
                              piz));
    WriteBytes(work.Path("in.png"), png_maker::TestPng(w, h, 4));
    struct Case {
        const char* in;
        std::vector<std::string> options;
        ExrPixel pixel;
        ExrCompression compression;
    };
    // The cases pair each input with and without --exr-pixel. The option changes only the pixel
    // type: half.exr stays Piz when it is written as float.
    const Case cases[] = {
        {"half.exr", {}, ExrPixel::Half, ExrCompression::Piz},
        {"half.exr", {"--exr-pixel", "float"}, ExrPixel::Float, ExrCompression::Piz},
        {"in.png", {}, ExrPixel::Float, ExrCompression::Zip},
        {"in.png", {"--exr-pixel", "half"}, ExrPixel::Half, ExrCompression::Zip},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = "out" + std::to_string(n++) + ".exr";
        std::vector<std::string> args = {"run", Plugin("lossy.flt"), "--in", work.Path(c.in), "--out", work.Path(out)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const FlthostResult run = RunFlthost(args);
        ASSERT_EQ(run.status, 0u) << c.in << ": " << run.err;
        const Decoded decoded = ReadBack(work.Path(out));
        EXPECT_EQ(decoded.info.pixel, c.pixel) << out;
        EXPECT_EQ(decoded.info.compression, c.compression) << out;
    }
    // An unknown pixel type is a usage fault: status 2 and a single line.
    const FlthostResult bad = RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("in.png"), "--out",
                                          work.Path("x.exr"), "--exr-pixel", "double"});
    EXPECT_EQ(bad.status, 2u);
    EXPECT_EQ(bad.ErrLines(), 1) << bad.err;
}

// Every zlib level gives the same samples; a higher level a file no larger.
TEST(OutputFormats, PngLevels) {
    WorkFolder work("png_level");
    WriteBytes(work.Path("in.png"), png_maker::TestPng(61, 47, 9));
    std::vector<size_t> sizes;
    std::vector<BMM_Color_64> first;
    // The order fixes the indexes used after the loop: sizes[0] is level 0, sizes[1] level 1 and
    // sizes[3] level 9.
    for (const char* level : {"0", "1", "6", "9"}) {
        const std::string out = std::string("l") + level + ".png";
        const FlthostResult run = RunFlthost(
            {"run", Plugin("lossy.flt"), "--in", work.Path("in.png"), "--out", work.Path(out), "--png-level", level});
        ASSERT_EQ(run.status, 0u) << run.err;
        const Decoded decoded = ReadBack(work.Path(out));
        // Holds the pixels of level 0, against which the later levels are compared. Decoded
        // samples are compared because the files themselves differ with the level.
        if (first.empty()) first = decoded.pixels;
        EXPECT_TRUE(decoded.pixels == first) << "level " << level;
        sizes.push_back(ReadBytes(work.Path(out)).size());
    }
    EXPECT_GT(sizes[0], sizes[1]) << "level 0 stores";
    // Equality is allowed, since a higher level need not find anything more to save.
    EXPECT_GE(sizes[1], sizes[3]);
    // One above the range, one below it, one that is not a number and one that is empty: each must
    // be refused rather than clamped or replaced by a default.
    for (const char* level : {"10", "-1", "x", ""}) {
        const FlthostResult bad = RunFlthost({"run", Plugin("lossy.flt"), "--in", work.Path("in.png"), "--out",
                                              work.Path("b.png"), "--png-level", level});
        EXPECT_EQ(bad.status, 2u) << level;
        EXPECT_EQ(bad.ErrLines(), 1) << bad.err;
    }
}

// Renderers that name their id passes otherwise: any channel by name, from the frame or an id file.
TEST(IdChannels, AChannelByNameGivesTheIds) {
    // Gives Outline the same ids in two ways, once from a channel of the frame picked by name and
    // once from a separate file, and expects identical outputs.
    WorkFolder work("id_channels");
    const uint32_t w = 12, h = 9;
    std::vector<double> ids(w * h, 0.0);
    for (uint32_t y = 3; y < 6; ++y)
        for (uint32_t x = 4; x < 8; ++x) ids[y * w + x] = 1;  // Outline's default object
    const std::vector<double> grey(w * h, 0.5);
    using exrmaker::Channel;
    // The ids are stored only as RenderID, and this frame has no IndexOB, so they are reached
    // through the option that names the channel.
    const auto frame = exrmaker::Make(w, h,
                                      {Channel{"R", ExrType::Half, grey}, Channel{"G", ExrType::Half, grey},
                                       Channel{"B", ExrType::Half, grey}, Channel{"RenderID", ExrType::Float, ids}});
    const auto idsOnly = exrmaker::Make(w, h, {Channel{"IndexOB", ExrType::Float, ids}});
    WriteBytes(work.Path("frame.exr"), frame);
    WriteBytes(work.Path("ids.exr"), idsOnly);
    // Each call uses the same frame.exr and plug-in; only the extra options and the output name
    // vary, so a difference between outputs comes from where the ids were taken.
    const auto outline = [&](std::vector<std::string> extra, const std::string& out) {
        std::vector<std::string> args = {"run",   Plugin("Outline.flt"), "--in", work.Path("frame.exr"),
                                         "--out", work.Path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunFlthost(args);
    };
    const FlthostResult named = outline({"--object-id-channel", "RenderID"}, "named.png");
    ASSERT_EQ(named.status, 0u) << named.err;
    EXPECT_EQ(named.err, "") << "the ids were found: no note of ids given as zeros";
    // No channel is named here: ids.exr carries its ids as IndexOB, which is found without being
    // asked for.
    const FlthostResult fromFile = outline({"--object-ids", work.Path("ids.exr")}, "file.png");
    ASSERT_EQ(fromFile.status, 0u) << fromFile.err;
    EXPECT_EQ(ReadBytes(work.Path("named.png")), ReadBytes(work.Path("file.png")));

    // A channel that was asked for and is not there is an error, with no fall back to zeros.
    const FlthostResult unknown = outline({"--object-id-channel", "ObjectID"}, "unknown.png");
    EXPECT_EQ(unknown.status, 2u);
    EXPECT_EQ(unknown.ErrLines(), 1) << unknown.err;
    for (const char* channel : {"ObjectID", "B", "G", "R", "RenderID"})
        EXPECT_NE(unknown.err.find(channel), std::string::npos) << "the line lists what the file has: " << unknown.err;
}

}  // namespace

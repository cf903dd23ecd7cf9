// Object Outline: the outermost pixels of one id's region painted in the outline colour.
#include "harness.h"
#include "oracles.h"

#include "../outline/outline_settings.h"

#include <algorithm>
#include <limits>
#include <random>
#include <sstream>

namespace {

using namespace outline;

// Four different words, each of two different bytes, so swapped channels, swapped bytes or an
// alpha left as it was would show in the comparison with Expected.
constexpr BMM_Color_64 kColour{0x1234, 0x5678, 0x9ABC, 0x0DEF};
constexpr BMM_Color_64 kWhite{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

// A frame drawn as text, one line per row: the ids ('.' is 0, a digit its value, 'M' the highest id
// the channel holds), then, after spaces, what Process makes of each pixel ('#' painted, '.' kept).
struct Picture {
    int width = 0;
    int height = 0;
    std::string ids;    // row-major
    std::string marks;  // row-major; kept everywhere when a line has no second column
};

// Each string becomes one row; the first sets the width and the others must match it. "11.11"
// alone means ids with nothing painted, "MM.MM  .#.#." gives both columns. An empty list yields a
// 0 by 0 picture, empty strings yield rows of width 0.
Picture Draw(const std::vector<const char*>& lines) {
    Picture picture;
    for (const char* line : lines) {
        std::istringstream in(line);
        std::string ids, marks;
        in >> ids >> marks;
        if (marks.empty()) marks.assign(ids.size(), '.');
        EXPECT_EQ(marks.size(), ids.size()) << line;
        if (picture.height == 0) picture.width = static_cast<int>(ids.size());
        EXPECT_EQ(static_cast<int>(ids.size()), picture.width) << line;
        picture.ids += ids;
        picture.marks += marks;
        ++picture.height;
    }
    return picture;
}

// Id is the channel's element type and decides what 'M' means: 65535 for the 16-bit object
// channel, 255 for the 8-bit material channel. An unknown character fails the test and counts as
// 0.
template <class Id>
Id IdOf(char c) {
    if (c == 'M') return std::numeric_limits<Id>::max();
    if (c >= '0' && c <= '9') return static_cast<Id>(c - '0');
    EXPECT_EQ(c, '.') << "not an id";
    return 0;
}

template <class Id>
void FillChannel(Id* channel, const Picture& picture) {
    for (size_t i = 0; i < picture.ids.size(); ++i) channel[i] = IdOf<Id>(picture.ids[i]);
}

// The channel Process must not read: a checkerboard of the given id, which would outline every
// other interior pixel.
template <class Id>
void FillDecoy(Id* channel, const Picture& picture, int32_t id) {
    // At (2, 1) the sum is odd, so the id stands there with 0 on all four sides, and a Process
    // that read this channel would paint the pixel.
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            channel[static_cast<size_t>(y) * picture.width + x] = (x + y) % 2 ? static_cast<Id>(id) : 0;
}

// The frame before Process with the '#' pixels of rows 1 to lastRow painted.
std::vector<BMM_Color_64> Expected(std::vector<BMM_Color_64> before, const Picture& picture, BMM_Color_64 colour,
                                   int lastRow) {
    // Row 0 is skipped whatever its marks say. With lastRow 0 the frame comes back unchanged, and
    // a lastRow past the end is cut at the picture's height, so callers may pass the height itself
    // for a full run.
    for (int y = 1; y <= lastRow && y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const size_t i = static_cast<size_t>(y) * picture.width + x;
            if (picture.marks[i] == '#') before[i] = colour;
        }
    return before;
}

// One progress pair for each of rows 1 to lastRow.
std::vector<Message> Reports(int height, int lastRow) {
    // The first value of a pair is the row, the second the index of the last row: a frame 7 high
    // stopped at row 3 gives (1, 6), (2, 6), (3, 6).
    std::vector<std::pair<WPARAM, LPARAM>> reports;
    for (int y = 1; y <= lastRow; ++y) reports.push_back({static_cast<WPARAM>(y), height - 1});
    return ProgressPairs(reports);
}

// A test calls Configure, builds a Frame, takes its Snapshot and then calls Run, which paints into
// that same frame; the comparison therefore needs the snapshot from before Run. Tests that skip
// Configure use the filter's defaults, object id 1 and opaque white.
class OutlineTest : public FilterFixture<OutlineSettings> {
protected:
    OutlineTest() : FilterFixture("Outline.flt") {}

    void Configure(int32_t channelMode, int32_t objectId, int32_t materialId, BMM_Color_64 colour = kColour) {
        Load({kMagic, channelMode, objectId, materialId, colour});
    }

    // The picture's ids in the searched channel, a decoy in the other; pixels a reproducible pattern.
    static TestFrame Frame(const Picture& picture, int32_t channelMode, int32_t objectId, int32_t materialId) {
        TestFrame frame(static_cast<uint16_t>(picture.width), static_cast<uint16_t>(picture.height));
        frame.FillPattern(static_cast<uint32_t>(picture.width * 31 + picture.height));
        uint16_t* objects = frame.AddObjectChannel();
        uint8_t* materials = frame.AddMaterialChannel();
        // Just kMaterialChannel selects the materials. Other modes, 7 and 0 among them, put the
        // picture in the object channel, where Process is expected to search.
        if (channelMode == kMaterialChannel) {
            FillChannel(materials, picture);
            FillDecoy(objects, picture, objectId);
        } else {
            FillChannel(objects, picture);
            FillDecoy(materials, picture, materialId);
        }
        return frame;
    }

    int Run(const TestFrame& frame) {
        // Process returns 1 when it has gone through the frame and 0 when it was aborted or a row
        // failed to be read or written.
        filter->SetSource(frame.bitmap());
        return filter->Process(progress.handle());
    }
};

struct Case {
    const char* name;
    int32_t channelMode;
    int32_t objectId;
    int32_t materialId;
    std::vector<const char*> lines;
    bool defaults = false;  // run with the filter's own settings (the ids and mode must match them)
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OutlinePictures : public OutlineTest, public testing::WithParamInterface<Case> {};

TEST_P(OutlinePictures, PaintsTheBorderAndReadsAndWritesEachInnerRowOnce) {
    const Case& c = GetParam();
    const BMM_Color_64 colour = c.defaults ? kWhite : kColour;
    if (!c.defaults) Configure(c.channelMode, c.objectId, c.materialId);
    const Picture picture = Draw(c.lines);
    const TestFrame frame = Frame(picture, c.channelMode, c.objectId, c.materialId);
    const auto before = frame.Snapshot();

    EXPECT_EQ(Run(frame), 1);
    EXPECT_EQ(frame.Snapshot(), Expected(before, picture, colour, picture.height));
    EXPECT_EQ(progress.messages, Reports(picture.height, picture.height - 2));
    const HostCallCounts counts = frame.Counts();
    // Pixel rows 0 and height - 1 are neither read nor written, although their ids count as
    // neighbours of the inner rows. A picture of 7 rows thus makes 5 reads and 5 writes, each a
    // full row wide.
    EXPECT_EQ(counts.reads, picture.height - 2);
    EXPECT_EQ(counts.writes, picture.height - 2);
    EXPECT_EQ(counts.readPixels, int64_t{picture.width} * (picture.height - 2));
    EXPECT_EQ(counts.writePixels, counts.readPixels);
}

// A pixel is painted when it has the id, does not lie on the frame's edge and has another id
// directly above, below, left or right. In EdgesOnlyServeAsNeighbours the 2 in row 0 paints (2, 1)
// below it, and the 2 at (0, 2) paints (1, 2) but not (0, 1), which lies in an edge column. The id
// cases without a second column expect no painting: 65537 cut to 16 bits would be 1 and match the
// 1s, so an unchanged frame shows that the id is compared whole.
const Case kPictures[] = {
    {"BorderPaintedInteriorAndOutsideKept",
     kObjectChannel,
     1,
     1,
     {".........  .........", ".111111..  .######..", ".111111.2  .#.#..#..", ".112111..  .##.#.#..",
      ".111111..  .#.#..#..", ".111111..  .######..", ".........  ........."}},
    {"EdgesOnlyServeAsNeighbours",
     kObjectChannel,
     1,
     1,
     {"112111  ......", "111111  ..#...", "211112  .#..#.", "111111  ....#.", "111121  ......"}},
    {"RegionFillingTheFrame", kObjectChannel, 1, 1, {"1111", "1111", "1111", "1111"}},
    {"ThinLinesAndSinglePixelsPaintedWhole",
     kObjectChannel,
     3,
     1,
     {"........  ........", ".3......  .#......", "....333.  ....###.", "..3.....  ..#.....", "..3..3..  ..#..#..",
      "........  ........"}},
    {"DiagonalNeighboursDoNotCount",
     kObjectChannel,
     1,
     1,
     {"21112  .....", "11111  ..#..", "11211  .#.#.", "11111  ..#..", "21112  ....."}},
    {"MaterialChannel",
     kMaterialChannel,
     1,
     5,
     {"......  ......", ".555..  .###..", ".5555.  .#..#.", ".555..  .###..", "......  ......"}},
    {"OtherModeSearchesObjects", 7, 2, 2, {"......  ......", "..22..  ..##..", "..22..  ..##..", "......  ......"}},
    {"ModeZeroSearchesObjects", 0, 2, 2, {".....  .....", ".222.  .###.", "....."}},
    {"DefaultsPaintObjectOneOpaqueWhite",
     kObjectChannel,
     1,
     1,
     {".....  .....", ".111.  .###.", ".111.  .###.", ".....  ....."},
     true},
    // Ids widen without sign and compare whole: nothing the channel holds matches an id beyond it.
    {"ObjectIdAbove65535", kObjectChannel, 65537, 1, {"11111", "11.11", "11111"}},
    {"ObjectIdAllBitsSet", kObjectChannel, -1, 1, {"MMMMM", "MM.MM", "MMMMM"}},
    {"ObjectIdHighest", kObjectChannel, 65535, 1, {"MMMMM  .....", "MM.MM  .#.#.", "MMMMM  ....."}},
    {"MaterialIdAbove255", kMaterialChannel, 1, 257, {"11111", "11.11", "11111"}},
    {"MaterialIdAllBitsSet", kMaterialChannel, 1, -1, {"MMMMM", "MM.MM", "MMMMM"}},
    {"MaterialIdHighest", kMaterialChannel, 1, 255, {"MMMMM  .....", "MM.MM  .#.#.", "MMMMM  ....."}},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them distinct,
// which binds the names in kPictures.
INSTANTIATE_TEST_SUITE_P(Frames, OutlinePictures, testing::ValuesIn(kPictures),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Wide frames of random ids, against the rule pixel by pixel: long rows are tested in runs, so every
// column position within and across runs must come out the same.
TEST_F(OutlineTest, WideRandomFramesFollowThePixelRule) {
    std::mt19937 random(5);
    for (int32_t mode : {kObjectChannel, kMaterialChannel}) {
        Configure(mode, 3, 3);
        // Without the two edge columns these leave 1, 2, 31 to 34, 63 to 65, 128 and 299 inner
        // pixels, so rows end just before, at and just after multiples of 32.
        for (int width : {3, 4, 33, 34, 35, 36, 65, 66, 67, 130, 301}) {
            Picture picture;
            picture.width = width;
            picture.height = 8;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Rows 2 to 5 lie inside the region but for one hole in rows 3 and 4 each, so that
                    // runs without a border pixel come before and after runs with one; the other rows
                    // are mostly the id.
                    const unsigned roll = random() % 16;
                    const bool inside = y >= 2 && y <= 5;
                    // At width 130 row 3 has its hole at column 86 and row 4 at column 27; at
                    // width 3 the columns are 2 and 1. Other rows ignore the value.
                    const int hole = y == 3 ? width * 2 / 3 : width / 5 + 1;
                    picture.ids += inside      ? ((y == 3 || y == 4) && x == hole ? '2' : '3')
                                   : roll < 11 ? '3'
                                   : roll < 14 ? '.'
                                               : '2';
                }
            picture.marks.assign(picture.ids.size(), '.');
            auto is = [&](int x, int y) { return picture.ids[static_cast<size_t>(y) * width + x] == '3'; };
            // ForEachOutlinePixel asks the predicate above for the ids and calls back for the
            // pixels to paint, so marks has to have its full size beforehand.
            ForEachOutlinePixel(width, picture.height, is,
                                [&](int x, int y) { picture.marks[static_cast<size_t>(y) * width + x] = '#'; });

            const TestFrame frame = Frame(picture, mode, 3, 3);
            const auto before = frame.Snapshot();
            EXPECT_EQ(Run(frame), 1);
            EXPECT_EQ(frame.Snapshot(), Expected(before, picture, kColour, picture.height))
                << "mode " << mode << ", width " << width << "\n"
                << picture.ids;
        }
    }
}

// A hole in a region that fills the frame, at every column: rows 1 and 3 then hold one border pixel
// each, wherever a run of the row starts, ends or continues.
TEST_F(OutlineTest, LoneBorderPixelAtEveryColumn) {
    Configure(kObjectChannel, 3, 3);
    constexpr int kWidth = 70;
    for (int hole = 1; hole < kWidth - 1; ++hole) {
        Picture picture;
        picture.width = kWidth;
        picture.height = 5;
        picture.ids.assign(kWidth * 5, '3');
        picture.ids[2 * kWidth + hole] = '.';
        picture.marks.assign(kWidth * 5, '.');
        // Above, left of, right of and below the hole: for a hole at column 10 these are the
        // indexes 80, 149, 151 and 220.
        for (int at : {kWidth + hole, 2 * kWidth + hole - 1, 2 * kWidth + hole + 1, 3 * kWidth + hole})
            picture.marks[at] = '#';
        // A hole at column 1 has its left neighbour at index 140 and one at column 68 its right
        // neighbour at 209. Both lie in edge columns, which Process leaves alone, so a mark set
        // there is taken back; for other holes this changes nothing.
        picture.marks[2 * kWidth] = picture.marks[3 * kWidth - 1] = '.';  // columns 0 and W - 1

        const TestFrame frame = Frame(picture, kObjectChannel, 3, 3);
        const auto before = frame.Snapshot();
        EXPECT_EQ(Run(frame), 1);
        EXPECT_EQ(frame.Snapshot(), Expected(before, picture, kColour, picture.height)) << "hole at " << hole;
    }
}

TEST_F(OutlineTest, HeightTwoOrLessSendsNothingAndMovesNoPixel) {
    for (const auto& lines : {std::vector<const char*>{}, {"1.1.1"}, {"11111", "1.1.1"}}) {
        const Picture picture = Draw(lines);
        // The width is given as 5 because the empty picture, of height 0, has no width of its own.
        // Configure is not called: the default object id 1 matches the 1s drawn.
        TestFrame frame(5, static_cast<uint16_t>(picture.height));
        frame.FillPattern();
        FillChannel(frame.AddObjectChannel(), picture);
        const auto before = frame.Snapshot();
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 1) << picture.height;
        EXPECT_EQ(frame.Snapshot(), before);
        EXPECT_TRUE(progress.messages.empty());
        const HostCallCounts counts = frame.Counts();
        EXPECT_EQ(counts.reads + counts.writes, 0);
    }
}

TEST_F(OutlineTest, NarrowFramesGoThroughUnchangedRowByRow) {
    // Widths 0, 1 and 2 have edge columns only, so no pixel can be painted, yet rows 1 and 2 are
    // still reported, read and written. For width 0 the two writes move 0 pixels.
    for (const auto& lines :
         {std::vector<const char*>{"", "", "", ""}, {"1", "1", ".", "1"}, {"1.", ".1", "12", "11"}}) {
        const Picture picture = Draw(lines);
        const TestFrame frame = Frame(picture, kObjectChannel, 1, 1);
        const auto before = frame.Snapshot();
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 1) << "width " << picture.width;
        EXPECT_EQ(frame.Snapshot(), before);
        EXPECT_EQ(progress.messages, Reports(4, 2));
        const HostCallCounts counts = frame.Counts();
        EXPECT_EQ(counts.reads, 2);
        EXPECT_EQ(counts.writes, 2);
        EXPECT_EQ(counts.writePixels, 2 * picture.width);
    }
}

TEST_F(OutlineTest, WithoutTheSearchedChannelTheFrameIsLeftAlone) {
    struct Setup {
        const char* name;
        int32_t channelMode;
        bool store, objects, materials;
    };
    const Setup setups[] = {
        {"no store", kObjectChannel, false, false, false},
        {"no store, material mode", kMaterialChannel, false, false, false},
        {"material channel only", kObjectChannel, true, false, true},
        {"object channel only", kMaterialChannel, true, true, false},
        {"no channel", kObjectChannel, true, false, false},
    };
    for (const Setup& setup : setups) {
        Configure(setup.channelMode, 1, 1);
        TestFrame frame = setup.store ? TestFrame(4, 4) : TestFrame::WithoutStore();
        if (setup.store) frame.FillPattern();
        if (setup.objects) std::fill_n(frame.AddObjectChannel(), 16, uint16_t{1});
        if (setup.materials) std::fill_n(frame.AddMaterialChannel(), 16, uint8_t{1});
        const auto before = frame.Snapshot();
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 1) << setup.name;
        EXPECT_EQ(frame.Snapshot(), before) << setup.name;
        // A channel filled with a single id has no border to paint anyway, so it is the lack of
        // messages, reads and writes that shows Process stopping before its first row.
        EXPECT_TRUE(progress.messages.empty()) << setup.name;
        const HostCallCounts counts = frame.Counts();
        EXPECT_EQ(counts.reads + counts.writes, 0) << setup.name;
    }
}

// Every inner row holds border pixels, so a row written too early or too late shows.
const std::vector<const char*> kStack = {
    "......  ......", ".1111.  .####.", ".1111.  .#..#.", ".1111.  .#..#.",
    ".1111.  .#..#.", ".1111.  .####.", "......  ......",
};

TEST_F(OutlineTest, AbortAtRowLeavesEarlierRowsWrittenAndTheRestUntouched) {
    const Picture picture = Draw(kStack);
    for (int row = 1; row <= picture.height - 2; ++row) {
        Configure(kObjectChannel, 1, 1);
        const TestFrame frame = Frame(picture, kObjectChannel, 1, 1);
        const auto before = frame.Snapshot();
        progress.messages.clear();
        progress.queries = 0;
        // A row is reported first, then the abort query is made, then the row is read. An abort at
        // query 3 therefore leaves three messages, two reads and rows 1 and 2 painted.
        progress.AbortAtQuery(row);
        EXPECT_EQ(Run(frame), 0) << row;
        EXPECT_EQ(frame.Snapshot(), Expected(before, picture, kColour, row - 1)) << row;
        EXPECT_EQ(progress.messages, Reports(picture.height, row)) << row;
        EXPECT_EQ(frame.Counts().reads, row - 1) << row;
    }
}

TEST_F(OutlineTest, FailingReadOrWriteStopsAtThatRow) {
    struct Fault {
        FaultPlan plan;
        int failingRow;
    };
    // Rows are read and written once each from row 1 on, so the fifth call is the one for row 5
    // and a fault given by call number stops there too.
    const Fault faults[] = {
        {{.readFailsAtRow = 1}, 1},  {{.readFailsAtRow = 3}, 3},  {{.readFailsAtCall = 5}, 5},
        {{.writeFailsAtRow = 1}, 1}, {{.writeFailsAtRow = 4}, 4}, {{.writeFailsAtCall = 5}, 5},
    };
    const Picture picture = Draw(kStack);
    Configure(kObjectChannel, 1, 1);
    for (const Fault& fault : faults) {
        const TestFrame frame = Frame(picture, kObjectChannel, 1, 1);
        frame.SetFaults(fault.plan);
        const auto before = frame.Snapshot();
        progress.messages.clear();
        EXPECT_EQ(Run(frame), 0) << fault.failingRow;
        // A failing write leaves its own row unpainted: with writeFailsAtRow 4, rows 1 to 3 are
        // painted, while the progress messages include row 4.
        EXPECT_EQ(frame.Snapshot(), Expected(before, picture, kColour, fault.failingRow - 1)) << fault.failingRow;
        EXPECT_EQ(progress.messages, Reports(picture.height, fault.failingRow)) << fault.failingRow;
    }
}

TEST_F(OutlineTest, ChannelsRequiredNamesTheSearchedChannel) {
    // Only an exact kMaterialChannel gives 2. Every other mode here gives 4, values next to the
    // two ids included, which agrees with the channel that Process searches.
    const std::pair<int32_t, unsigned long> modes[] = {
        {kObjectChannel, 4},     {kMaterialChannel, 2},     {7, 4}, {0, 4}, {-1, 4},
        {kObjectChannel - 1, 4}, {kMaterialChannel + 1, 4},
    };
    for (const auto& [mode, channel] : modes) {
        Configure(mode, 1, 1);
        EXPECT_EQ(filter->ChannelsRequired(), channel) << mode;
    }
}


}  // namespace

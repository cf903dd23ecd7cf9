// The frame every library shares: exports, descriptor, filter texts and the settings protocol.
#include "harness.h"

#include "../ambient/ambient_settings.h"
#include "../crunch/crunch_settings.h"
#include "../lossy/lossy_settings.h"
#include "../outline/outline_settings.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool InRange(int32_t value, const IntSpinner& spinner) { return value >= spinner.low && value <= spinner.high; }
// Both bounds are inclusive in either overload. A NaN fails both comparisons, so a float field
// holding one counts as out of range.
bool InRange(float value, const FloatSpinner& spinner) { return value >= spinner.low && value <= spinner.high; }

// Whether a block holds a record the library's dialog could have stored: every radio field one of its
// group's ids, every spinner's field within its range.
bool AmbientDialogRecord(const std::vector<uint8_t>& block) {
    using namespace ambient;
    const AmbientSettings s = RecordOf<AmbientSettings>(block);
    // The radio fields are tested as ranges from a group's first id to its last, which is right
    // only while the ids of each group are consecutive. An id with a gap before it would let the
    // values in the gap pass as well.
    return s.tintSource >= kAverage && s.tintSource <= kSingleColour && s.blendMode >= kAdditive &&
           s.blendMode <= kSubtractive && s.applyTo >= kEntireView && s.applyTo <= kMaterialBuffer &&
           InRange(s.brightness, kBrightnessSpinner) && InRange(s.colourFade, kFadeSpinner) &&
           InRange(s.solidOpacity, kOpacitySpinner) && InRange(s.objectId, kObjectIdSpinner) &&
           InRange(s.materialId, kMaterialIdSpinner);
}

bool CrunchDialogRecord(const std::vector<uint8_t>& block) {
    using namespace crunch;
    const CrunchSettings s = RecordOf<CrunchSettings>(block);
    // These two-way choices are compared with each id, so the ids need not be neighbours. The
    // magic word is not looked at here; the tests check it through LoadBlock.
    return (s.quadMode == kSmoothedQuads || s.quadMode == kRoughQuads) &&
           (s.scanMode == kRgbScan || s.scanMode == kIntensityScan) && InRange(s.blockWidth, kBlockWidthSpinner) &&
           InRange(s.blockHeight, kBlockHeightSpinner) && InRange(s.threshold, kThresholdSpinner);
}

bool OutlineDialogRecord(const std::vector<uint8_t>& block) {
    using namespace outline;
    const OutlineSettings s = RecordOf<OutlineSettings>(block);
    // Both ids must be in range whichever channel is selected, since the record carries the two of
    // them together.
    return (s.channelMode == kObjectChannel || s.channelMode == kMaterialChannel) &&
           InRange(s.objectId, kObjectIdSpinner) && InRange(s.materialId, kMaterialIdSpinner);
}

bool LossyDialogRecord(const std::vector<uint8_t>& block) {
    using namespace lossy;
    const LossySettings s = RecordOf<LossySettings>(block);
    return (s.axis == kHorizontal || s.axis == kVertical) && InRange(s.spacing, kSpacingSpinner);
}

// What the tests expect of one library. A row is the parameter of FrameTest, so each test runs
// once per row and a new library joins the suite by gaining a row in kLibraries, along with its
// magic in kAllMagics.
struct LibraryRow {
    const char* file;
    const char* description;
    const char* displayName;
    const char* category;
    ClassIdentifier id;
    const char* longDescription;
    std::vector<uint8_t> defaults;  // the record of a new filter, as its settings header writes it
    unsigned long channels;         // ChannelsRequired of a new filter
    const char* sample;             // the demo's settings block in samples/
    // The row holds a function because each library's record has a layout of its own, while the
    // tests handle blocks only as bytes.
    bool (*dialogRecord)(const std::vector<uint8_t>& block);

    // The first four bytes of the default record, copied out because a byte vector should not be
    // read through a uint32_t pointer. The defaults must be at least four bytes long.
    uint32_t magic() const {
        uint32_t word;
        std::memcpy(&word, defaults.data(), sizeof word);
        return word;
    }
};

// The initialisers go by position. The first four fields are all strings, so swapping two of them
// still compiles and shows up only as a failing comparison. The category is compared exactly: a
// single space is not the same as an empty text.
const LibraryRow kLibraries[] = {
    {"lossy.flt",
     "Lossy Compressor 1.0 -- Pellory Graphics 1997",
     "Lossy Compressor",
     "",
     {0x5028365C, 0x66C75962},
     "Pellory - Lossy Compressor",
     BytesOf(lossy::kDefaults),
     0,
     "lossy-vertical.settings",
     LossyDialogRecord},
    {"Korvo-Crunch.flt",
     "Crunch Compressor 1.0 -- Pellory Graphics 1997",
     "Crunch Compressor",
     " ",
     {0x14166FA0, 0x1361AD93},
     "Pellory - Crunch Compressor",
     BytesOf(crunch::kDefaults),
     0,
     "crunch-large-blocks.settings",
     CrunchDialogRecord},
    {"Korvo-Ambient.flt",
     "Ambient Scene Tint 1.0 -- Pellory Graphics 1997",
     "Ambient Scene Tint",
     "",
     {0x19EF066E, 0x1D34FF86},
     "Pellory - Ambient Scene Tint",
     BytesOf(ambient::kDefaults),
     4,
     "ambient-sphere.settings",
     AmbientDialogRecord},
    {"Outline.flt",
     "Object Outliner Filter 1.0 -- Pellory Graphics 1997",
     "Object Outline",
     "",
     {0x5893100A, 0x447DC898},
     "Pellory - Object Outline",
     BytesOf(outline::kDefaults),
     4,
     "outline-cone.settings",
     OutlineDialogRecord},
};

// googletest finds this overload through the namespace of LibraryRow and prints the file name for
// a failing parameter; without it the row would appear as a dump of raw bytes.
void PrintTo(const LibraryRow& row, std::ostream* out) { *out << row.file; }

// Every library's magic number: a block of another kind must be refused.
const uint32_t kAllMagics[] = {ambient::kMagic, crunch::kMagic, outline::kMagic, lossy::kMagic};

class FrameTest : public testing::TestWithParam<LibraryRow> {
protected:
    // googletest builds a new fixture for each test, so each has its own Plugin. Filters are
    // locals of the test bodies and are therefore released before this member is destroyed.
    Plugin plugin{GetParam().file};
};

TEST_P(FrameTest, ExportsByNameAndOrdinal) {
    // The order is the contract: names[0] must be ordinal 1, names[3] ordinal 4.
    const char* names[] = {"LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion"};
    for (int ordinal = 1; ordinal <= 4; ++ordinal) {
        FARPROC byName = GetProcAddress(plugin.module(), names[ordinal - 1]);
        FARPROC byOrdinal = GetProcAddress(plugin.module(), MAKEINTRESOURCEA(ordinal));
        // Needed beside the comparison below, which two null results would satisfy.
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(byName, byOrdinal) << "ordinal " << ordinal;
    }
    EXPECT_STREQ(plugin.description(), GetParam().description);
    EXPECT_EQ(plugin.numberClasses(), 1);
    EXPECT_EQ(plugin.version(), 0x07D00500ul);
}

TEST_P(FrameTest, OneStaticDescriptorAtIndexZero) {
    ClassDescriptor* first = plugin.classDesc(0);
    // Stops here on null, because a second null would compare equal to the first.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(plugin.classDesc(0), first);
    // Negative and extreme indexes are included so that a bounds test on one side only is caught.
    for (int index : {1, -1, 2, 1000, INT32_MIN}) EXPECT_EQ(plugin.classDesc(index), nullptr) << index;
}

TEST_P(FrameTest, DescriptorValues) {
    ClassDescriptor& d = *plugin.descriptor();
    EXPECT_EQ(d.IsAvailable(), 1);
    EXPECT_STREQ(d.DisplayName(), GetParam().displayName);
    EXPECT_STREQ(d.CategoryText(), GetParam().category);
    EXPECT_EQ(d.SuperClass(), 0x00000E00u);
    const ClassIdentifier id = d.Identifier();
    EXPECT_EQ(id.first, GetParam().id.first);
    EXPECT_EQ(id.second, GetParam().id.second);
    EXPECT_EQ(d.Reserved1(7), 0);
    EXPECT_EQ(d.Reserved2(7), 0);
    EXPECT_EQ(d.Reserved3(7), 1);
    EXPECT_EQ(d.Reserved4(), 0);
    // These two calls have no result compared; they need only return.
    d.Reserved5(7);
    d.Reserved6(7);
    EXPECT_EQ(d.Reserved7(), 0);
    EXPECT_EQ(d.Reserved8(7), 0);
    EXPECT_EQ(d.Reserved9(7), 0);
}

TEST_P(FrameTest, FilterTexts) {
    FilterPtr filter = plugin.Create();
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->LongDescription(), GetParam().longDescription);
    EXPECT_STRNE(filter->AuthorText(), "");
    EXPECT_STRNE(filter->CopyrightText(), "");
    EXPECT_EQ(filter->FilterVersion(), 0x07D00500u);
    EXPECT_EQ(filter->Capabilities(), 6ul);
    // The other tests size their blocks from the defaults, so this equality is what makes those
    // blocks the length the filter expects.
    EXPECT_EQ(filter->SettingsSize(), GetParam().defaults.size());
    EXPECT_EQ(filter->ChannelsRequired(), GetParam().channels);
}

// The built library's answer against its settings header: every field of the defaults, magic first.
TEST_P(FrameTest, NewFilterSavesTheDefaultRecord) {
    FilterPtr filter = plugin.Create();
    EXPECT_EQ(SaveBlock(*filter), GetParam().defaults);
    // A null argument must be answered with 0 by both calls.
    EXPECT_EQ(filter->SaveSettings(nullptr), 0);
    EXPECT_EQ(filter->LoadSettings(nullptr), 0);
}

// scripts/make-sample-settings writes the demo's blocks from the documented layouts: each must be
// one the filter takes whole and its dialog could have stored.
TEST_P(FrameTest, SampleBlockIsOneItsDialogCouldStore) {
    // The path starts from the program's folder, not the working directory, so the test can be
    // started from anywhere. Binary mode keeps line-end translation from altering the block.
    std::ifstream file(kit::ProgramFolder() + "\\..\\..\\samples\\" + GetParam().sample, std::ios::binary);
    ASSERT_TRUE(file) << GetParam().sample;
    // istreambuf_iterator delivers each byte, whereas istream_iterator would skip those that look
    // like white space.
    const std::vector<uint8_t> sample{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Asserted before dialogRecord reads the block as a whole record.
    ASSERT_EQ(sample.size(), GetParam().defaults.size());
    FilterPtr filter = plugin.Create();
    EXPECT_EQ(LoadBlock(*filter, sample), 1);
    // An identical block coming back shows that no field was clamped or dropped on loading.
    EXPECT_EQ(SaveBlock(*filter), sample);
    EXPECT_TRUE(GetParam().dialogRecord(sample));
    EXPECT_TRUE(GetParam().dialogRecord(GetParam().defaults)) << "the defaults";
}

TEST_P(FrameTest, RefusesABlockOfAnotherKind) {
    FilterPtr filter = plugin.Create();
    const std::vector<uint8_t> before = SaveBlock(*filter);
    for (uint32_t magic : kAllMagics) {
        if (magic == GetParam().magic()) continue;
        // The block has the right length, so only its magic can be the reason for refusal. The
        // filler would show in the comparison below if a refused load had stored part of it.
        std::vector<uint8_t> foreign(GetParam().defaults.size(), 0xA5);
        std::memcpy(foreign.data(), &magic, 4);
        EXPECT_EQ(LoadBlock(*filter, foreign), 0) << magic;
        EXPECT_EQ(SaveBlock(*filter), before);
    }
}

TEST_P(FrameTest, TakesAnyFieldsBehindTheRightMagic) {
    FilterPtr filter = plugin.Create();
    std::vector<uint8_t> block(GetParam().defaults.size());
    // The fields are arbitrary, as loading checks the magic and not the dialog's ranges. The bytes
    // fall by 13 and wrap: index 0 gives 0xF7, index 19 gives 0 and index 20 gives 0xF3. The first
    // four are then overwritten with the magic.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xF7 - i * 13);
    std::memcpy(block.data(), GetParam().defaults.data(), 4);
    EXPECT_EQ(LoadBlock(*filter, block), 1);
    EXPECT_EQ(SaveBlock(*filter), block);
}

TEST_P(FrameTest, RoundTripBetweenTwoFilters) {
    FilterPtr first = plugin.Create();
    FilterPtr second = plugin.Create();
    std::vector<uint8_t> block(GetParam().defaults.size());
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 37 + 5);
    std::memcpy(block.data(), GetParam().defaults.data(), 4);
    ASSERT_EQ(LoadBlock(*first, block), 1);
    ASSERT_EQ(LoadBlock(*second, SaveBlock(*first)), 1);
    EXPECT_EQ(SaveBlock(*second), SaveBlock(*first));
    // Each filter keeps its own record.
    FilterPtr fresh = plugin.Create();
    // The third filter is created after both loads, so a record shared across the library would
    // make it equal to the first.
    EXPECT_NE(SaveBlock(*fresh), SaveBlock(*first));
}

TEST_P(FrameTest, ProcessWithoutSourceFailsSilently) {
    FilterPtr filter = plugin.Create();
    ProgressWindow progress;
    // No source has been given to the filter, so Process must return 0 without sending the
    // progress window a message.
    EXPECT_EQ(filter->Process(progress.handle()), 0);
    EXPECT_TRUE(progress.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Libraries, FrameTest, testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<LibraryRow>& info) {
                             std::string name = info.param.file;
                             // googletest allows only letters, digits and underscores in these
                             // names, so the extension goes and hyphens are replaced. The file
                             // name must contain a dot: without one, find returns npos and resize
                             // throws.
                             name.resize(name.find('.'));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace

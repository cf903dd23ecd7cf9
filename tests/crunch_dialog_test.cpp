// The Crunch Compressor's settings dialog: its template, what it shows and what OK stores.
#include "dialog_driver.h"
#include "dialog_template.h"
#include "harness.h"

#include "../crunch/crunch_settings.h"

#include <cstring>

namespace {

using namespace crunch;

// Added to every expected style by Exactly, so the table below lists only the bits that differ
// between controls.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
// As a mask it lets no style bit go unchecked, so a stray extra bit fails the template test as
// well as a missing one.
constexpr uint32_t kEveryBit = 0xFFFFFFFF;

// A control whose style must be exactly these bits, the child and visible bits included.
ExpectedItem Exactly(int32_t id, const char* windowClass, const char* text, int x, int y, int width, int height,
                     uint32_t style) {
    return {id, windowClass, text, x, y, width, height, kChild | style, 0, kEveryBit};
}

TEST(CrunchDialogTemplate, AsDesigned) {
    Plugin plugin("Korvo-Crunch.flt");
    // WS_GROUP starts a new group that runs to the next control bearing it. It sits on the first
    // button of each radio pair; without it on RGB Scan, all four buttons would exclude one
    // another.
    const uint32_t tab = WS_TABSTOP, group = WS_GROUP;
    const uint32_t radio = BS_AUTORADIOBUTTON;
    // Puts the scan buttons' labels to the left of their circles, unlike the quad buttons, which
    // keep the usual layout.
    const uint32_t textLeft = BS_LEFTTEXT | BS_RIGHT;
    ExpectDialog(ReadDialogTemplate(plugin.module(), kSettingsDialog), "Crunch Control", 241, 103,
                 {
                     Exactly(-1, "Button", "Quad Block Size:", 10, 5, 130, 35, BS_GROUPBOX),
                     Exactly(kBlockWidthSpinner.editId, "CustEdit", "", 30, 20, 28, 10, tab),
                     Exactly(kBlockWidthSpinner.spinnerId, "SpinnerControl", "", 58, 20, 10, 10, tab),
                     Exactly(kBlockHeightSpinner.editId, "CustEdit", "", 90, 20, 28, 10, tab),
                     Exactly(kBlockHeightSpinner.spinnerId, "SpinnerControl", "", 118, 20, 10, 10, tab),
                     Exactly(-1, "Static", "X:", 20, 20, 10, 10, SS_LEFT | group),
                     Exactly(-1, "Static", "Y:", 80, 20, 10, 10, SS_LEFT | group),
                     Exactly(-1, "Button", "Tolerance", 10, 45, 130, 30, BS_GROUPBOX),
                     Exactly(-1, "Static", "Colour Threshold:", 20, 58, 58, 10, SS_LEFT | group),
                     Exactly(kThresholdSpinner.editId, "CustEdit", "", 82, 58, 41, 10, tab),
                     Exactly(kThresholdSpinner.spinnerId, "SpinnerControl", "", 123, 58, 10, 10, tab),
                     Exactly(IDOK, "Button", "OK", 10, 84, 50, 14, BS_DEFPUSHBUTTON | tab),
                     Exactly(IDCANCEL, "Button", "Cancel", 180, 84, 50, 14, BS_PUSHBUTTON | tab),
                     Exactly(-1, "Button", "Compressor Settings", 145, 5, 85, 70, BS_GROUPBOX),
                     Exactly(kSmoothedQuads, "Button", "Smoothed Quads", 155, 20, 65, 10, radio | group),
                     Exactly(kRoughQuads, "Button", "Rough Quads", 155, 30, 60, 10, radio),
                     Exactly(kRgbScan, "Button", "RGB Scan", 160, 45, 60, 10, radio | textLeft | group),
                     Exactly(kIntensityScan, "Button", "Intensity Scan", 160, 55, 60, 10, radio | textLeft),
                 });
    const DialogTemplate dialog = ReadDialogTemplate(plugin.module(), kSettingsDialog);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    // The About box lives in the same module.
    EXPECT_TRUE(ReadDialogTemplate(plugin.module(), kAboutDialog).found);
}

// Asks about both pairs in one call, so a normal dialog yields two ids, the quad mode before the
// scan mode, and a pair with nothing checked simply adds none.
std::vector<int> CheckedRadios(HWND dialog) {
    return DialogDriver::CheckedAmong(dialog, {kSmoothedQuads, kRoughQuads, kRgbScan, kIntensityScan});
}

// What the dialog showed when it opened.
struct Shown {
    // Copied out while the dialog is open, since its controls are gone by the time the tests
    // compare anything.
    std::vector<int> checked;
    std::string blockWidth, blockHeight, threshold;
    SpinnerSetup setups[3];
    // Kept only as handles to compare; they no longer name windows once the dialog has closed.
    HWND edits[3] = {};
};

// This order, width, height, threshold, is also the index into the setups and edits of Shown, so
// the three arrays have to change together.
constexpr IntSpinner kSpinners[3] = {kBlockWidthSpinner, kBlockHeightSpinner, kThresholdSpinner};

class CrunchDialog : public FilterFixture<CrunchSettings> {
protected:
    CrunchDialog() : FilterFixture("Korvo-Crunch.flt") {}
    Shown shown;

    // Opens the settings dialog, records what it shows, runs the acts and leaves by the button given
    // (VK_ESCAPE: the Escape key).
    int Edit(const std::function<void(HWND)>& acts, int button = IDOK) {
        // ShowSettings blocks until the dialog closes, so the driver gets its steps beforehand:
        // the first records and acts, the second leaves. The result is 1 after OK and 0 after
        // Cancel.
        DialogDriver driver;
        driver.Then([&](HWND dialog) {
            // Everything is recorded before the acts run, so shown always holds the opening state,
            // even in tests that change the controls.
            shown.checked = CheckedRadios(dialog);
            shown.blockWidth = DialogDriver::Text(dialog, kBlockWidthSpinner.editId);
            shown.blockHeight = DialogDriver::Text(dialog, kBlockHeightSpinner.editId);
            shown.threshold = DialogDriver::Text(dialog, kThresholdSpinner.editId);
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(CoreProbe::SetupOf(GetDlgItem(dialog, kSpinners[i].spinnerId), shown.setups[i]));
                shown.edits[i] = GetDlgItem(dialog, kSpinners[i].editId);
            }
            // Tests that only open and leave pass nullptr, which makes an empty function; calling
            // that would throw.
            if (acts) acts(dialog);
        });
        driver.Then([button](HWND dialog) { DialogDriver::Leave(dialog, button); });
        const int result = filter->ShowSettings(nullptr);
        // Catches a dialog that never opened or a step that never ran. In a test that edits
        // several times, shown would otherwise still hold the values of the round before.
        EXPECT_TRUE(driver.finished());
        return result;
    }
};

TEST_F(CrunchDialog, OpensWithTheDefaultsAndOkStoresThemAgain) {
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_EQ(shown.checked, (std::vector<int>{kSmoothedQuads, kRgbScan}));
    EXPECT_EQ(shown.blockWidth, "5");
    EXPECT_EQ(shown.blockHeight, "5");
    EXPECT_EQ(shown.threshold, "45");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kSpinners[i].spinnerId);
        ExpectSpinner(shown.setups[i], shown.edits[i], kSpinners[i]);
    }
    EXPECT_TRUE(SameBytes(Saved(), kDefaults));
}

TEST_F(CrunchDialog, OkWithoutChangesStoresWhatWasShown) {
    // Every value lies within its spinner's range and differs from the default, so a field that
    // was not loaded, or was replaced by its default, shows up. 60000 is also too large for a
    // signed 16-bit number.
    const CrunchSettings loaded{kMagic, 17, 129, 60000, kRoughQuads, kIntensityScan};
    Load(loaded);
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_EQ(shown.checked, (std::vector<int>{kRoughQuads, kIntensityScan}));
    EXPECT_EQ(shown.blockWidth, "17");
    EXPECT_EQ(shown.blockHeight, "129");
    EXPECT_EQ(shown.threshold, "60000");
    EXPECT_TRUE(SameBytes(Saved(), loaded));
}

TEST_F(CrunchDialog, ChangesThenOkStoreEveryField) {
    EXPECT_EQ(Edit([](HWND dialog) {
                  DialogDriver::Click(dialog, kRoughQuads);
                  DialogDriver::Click(dialog, kIntensityScan);
                  DialogDriver::TypeIntoSpinner(dialog, kBlockWidthSpinner.editId, "7");
                  DialogDriver::TypeIntoSpinner(dialog, kBlockHeightSpinner.editId, "9");
                  DialogDriver::TypeIntoSpinner(dialog, kThresholdSpinner.editId, "1000");
              }),
              1);
    // The whole structure is compared byte by byte, so the magic at its front has to survive the
    // edit along with the five changed fields.
    const CrunchSettings expected{kMagic, 7, 9, 1000, kRoughQuads, kIntensityScan};
    const CrunchSettings stored = Saved();
    EXPECT_TRUE(SameBytes(stored, expected)) << stored.blockWidth << " " << stored.blockHeight << " "
                                             << stored.threshold << " " << stored.quadMode << " " << stored.scanMode;
}

// One group box frames both pairs, but each pair is a radio group of its own.
TEST_F(CrunchDialog, TheQuadAndScanButtonsAreTwoIndependentGroups) {
    std::vector<std::vector<int>> after;
    EXPECT_EQ(Edit([&after](HWND dialog) {
                  // Starting from Smoothed and RGB, each click may change only its own pair: the
                  // first gives Rough with RGB, the second Rough with Intensity. The state is
                  // noted after every click, so a button that clears the other pair is caught at
                  // once.
                  for (int id : {kRoughQuads, kIntensityScan, kSmoothedQuads, kRgbScan, kIntensityScan}) {
                      DialogDriver::Click(dialog, id);
                      after.push_back(CheckedRadios(dialog));
                  }
              }),
              1);
    const std::vector<std::vector<int>> expected = {
        {kRoughQuads, kRgbScan},    {kRoughQuads, kIntensityScan},    {kSmoothedQuads, kIntensityScan},
        {kSmoothedQuads, kRgbScan}, {kSmoothedQuads, kIntensityScan},
    };
    EXPECT_EQ(after, expected);
    // OK stores the state after the last click, not the first choice made in each group.
    EXPECT_EQ(Saved().quadMode, kSmoothedQuads);
    EXPECT_EQ(Saved().scanMode, kIntensityScan);
}

// A loaded mode that is no id of its group checks no button of it; OK then stores the group's second id.
TEST_F(CrunchDialog, StoredModesOutsideTheGroups) {
    const struct {
        int32_t quadMode, scanMode;
        std::vector<int> checked;
        int32_t storedQuad, storedScan;
    } cases[] = {
        {7, kRgbScan, {kRgbScan}, kRoughQuads, kRgbScan},
        {kSmoothedQuads, 7, {kSmoothedQuads}, kSmoothedQuads, kIntensityScan},
        // Each other's ids check nothing.
        {kRgbScan, kSmoothedQuads, {}, kRoughQuads, kIntensityScan},
        {kIntensityScan, kRoughQuads, {}, kRoughQuads, kIntensityScan},
        {0, -1, {}, kRoughQuads, kIntensityScan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.quadMode << " " << c.scanMode);
        // Starting from the defaults keeps the magic and the spinner values valid, so only the two
        // modes vary between cases.
        CrunchSettings loaded = kDefaults;
        loaded.quadMode = c.quadMode;
        loaded.scanMode = c.scanMode;
        Load(loaded);
        EXPECT_EQ(Edit(nullptr), 1);
        EXPECT_EQ(shown.checked, c.checked);
        // With quad mode 7, neither quad button is checked, and OK stores Rough. The valid scan
        // mode beside it is kept, so each group is settled on its own.
        EXPECT_EQ(Saved().quadMode, c.storedQuad);
        EXPECT_EQ(Saved().scanMode, c.storedScan);
    }
}


// Typed and loaded values outside a spinner's range are held to its nearest end.
TEST_F(CrunchDialog, SpinnerRanges) {
    const struct {
        int editId;
        const char* typed;
        const char* shown;
    } typed[] = {
        {kBlockWidthSpinner.editId, "0", "1"},    {kBlockWidthSpinner.editId, "151", "150"},
        {kBlockHeightSpinner.editId, "-5", "1"},  {kBlockHeightSpinner.editId, "1000", "150"},
        {kThresholdSpinner.editId, "0", "1"},     {kThresholdSpinner.editId, "65536", "65535"},
        {kThresholdSpinner.editId, "12.7", "12"},
    };
    for (const auto& c : typed) {
        SCOPED_TRACE(testing::Message() << c.editId << " typed " << c.typed);
        std::string after;
        EXPECT_EQ(Edit(
                      [&](HWND dialog) {
                          DialogDriver::TypeIntoSpinner(dialog, c.editId, c.typed);
                          // Read inside the act, while the field still exists. The corrected text
                          // appears before the dialog is left, so Cancel is enough and nothing
                          // needs to be stored.
                          after = DialogDriver::Text(dialog, c.editId);
                      },
                      IDCANCEL),
                  0);
        // Values beyond an end take that end, 151 becoming 150, while 12.7 is within range and
        // merely loses its fraction.
        EXPECT_EQ(after, c.shown);
    }

    // Loaded values pass through the same limits as typed ones: 0 becomes 1, 151 becomes 150 and
    // 70000 becomes 65535. Cut to 16 bits instead of clamped, 70000 would turn into 4464.
    Load({kMagic, 0, 151, 70000, kSmoothedQuads, kRgbScan});
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_EQ(shown.blockWidth, "1");
    EXPECT_EQ(shown.blockHeight, "150");
    EXPECT_EQ(shown.threshold, "65535");
    // OK writes back the held values, so opening the dialog and confirming it brings out-of-range
    // settings into range without any edit.
    const CrunchSettings stored = Saved();
    EXPECT_EQ(stored.blockWidth, 1);
    EXPECT_EQ(stored.blockHeight, 150);
    EXPECT_EQ(stored.threshold, 65535);
}


}  // namespace

// The Lossy Compressor's settings dialog: its template, what it shows and what OK stores.
#include "dialog_driver.h"
#include "dialog_template.h"
#include "harness.h"

#include "../lossy/lossy_settings.h"

namespace {

using namespace lossy;

TEST(LossyDialogTemplate, AsDesigned) {
    Plugin plugin("lossy.flt");
    // Horizontal carries WS_GROUP and Vertical does not, so both sit in one group and clicking one
    // clears the other.
    const uint32_t group = WS_GROUP;
    ExpectDialog(ReadDialogTemplate(plugin.module(), kSettingsDialog), "Lossy Control", 221, 97,
                 {
                     {IDOK, "Button", "OK", 25, 75, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                     {IDCANCEL, "Button", "Cancel", 150, 75, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {kSpacingSpinner.editId, "CustEdit", "", 80, 20, 28, 10, WS_TABSTOP},
                     {kSpacingSpinner.spinnerId, "SpinnerControl", "", 110, 20, 10, 10, WS_TABSTOP},
                     {-1, "Static", "Spacing Size:", 20, 20, 50, 10, SS_RIGHT},
                     {-1, "Button", "Line Removal", 10, 5, 120, 60, BS_GROUPBOX},
                     {kFillSwatch, "ColorSwatch", "", 80, 35, 40, 20, WS_TABSTOP},
                     {-1, "Static", "Fill Colour:", 20, 40, 50, 10, SS_RIGHT},
                     {-1, "Button", "Axis", 135, 5, 80, 60, BS_GROUPBOX},
                     {kHorizontal, "Button", "Horizontal", 145, 25, 50, 10, BS_AUTORADIOBUTTON | group, 0,
                      kGroupStyleBits},
                     {kVertical, "Button", "Vertical", 145, 40, 40, 10, BS_AUTORADIOBUTTON, 0, kGroupStyleBits},
                 });
}

// What the dialog showed when it opened.
struct Shown {
    // Two flags, not one, because an unknown axis leaves both buttons unchecked.
    bool horizontal = false, vertical = false;
    std::string spacing;
    // Black is 0, so starting from CLR_INVALID keeps an unread swatch from passing as black.
    COLORREF colour = CLR_INVALID;
    SpinnerSetup setup;
    HWND edit = nullptr;
};

// A test loads a record, calls Edit to work the dialog, then compares shown with what the dialog
// displayed and Saved() with what the filter now holds.
class LossyDialog : public FilterFixture<LossySettings> {
protected:
    LossyDialog() : FilterFixture("lossy.flt") {}

    // Starts from kDefaults, so the magic and fill colour stay valid and just the two fields under
    // test change.
    void Configure(int32_t spacing, int32_t axis) {
        LossySettings record = kDefaults;
        record.spacing = spacing;
        record.axis = axis;
        Load(record);
    }

    // Opens the settings dialog, records what it shows, runs the acts and presses OK (or Cancel).
    int Edit(const std::function<void(HWND)>& acts, int button = IDOK) {
        // Both steps are queued first because ShowSettings does not return until the dialog has
        // closed. The lambdas refer to locals of this call, which is still running while they
        // execute.
        DialogDriver driver;
        driver.Then([&](HWND dialog) {
            shown.horizontal = DialogDriver::Checked(dialog, kHorizontal);
            shown.vertical = DialogDriver::Checked(dialog, kVertical);
            shown.spacing = DialogDriver::Text(dialog, kSpacingSpinner.editId);
            shown.colour = DialogDriver::SwatchColour(dialog, kFillSwatch);
            EXPECT_TRUE(CoreProbe::SetupOf(GetDlgItem(dialog, kSpacingSpinner.spinnerId), shown.setup));
            shown.edit = GetDlgItem(dialog, kSpacingSpinner.editId);
            // The acts come after the readings, so shown holds the opening state and not the
            // edited one. A null act skips straight to the button.
            if (acts) acts(dialog);
        });
        driver.Then([button](HWND dialog) { DialogDriver::Click(dialog, button); });
        const int result = filter->ShowSettings(nullptr);
        // Without this check a step that did not run would leave shown with values from an earlier
        // Edit.
        EXPECT_TRUE(driver.finished());
        return result;
    }
    Shown shown;
};

// Nothing is loaded first, so this covers the record the filter starts with.
TEST_F(LossyDialog, DefaultsOpenHorizontalSpacingTwoBlackAndOkStoresWhite) {
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_TRUE(shown.horizontal);
    EXPECT_FALSE(shown.vertical);
    EXPECT_EQ(shown.spacing, "2");
    EXPECT_EQ(shown.colour, RGB(0, 0, 0));
    ExpectSpinner(shown.setup, shown.edit, kSpacingSpinner);
    const LossySettings record = Saved();
    EXPECT_EQ(record.magic, kMagic);
    EXPECT_EQ(record.spacing, 2);
    EXPECT_EQ(record.axis, kHorizontal);
    // The dialog stores an 8-bit channel v as v * 256 + 255, so the black swatch comes back as
    // 255, which is nearly black on the 16-bit scale. Pressing OK can therefore change the colour
    // even when nobody touched it. Alpha stays 0.
    EXPECT_EQ(record.fillColour, (BMM_Color_64{255, 255, 255, 0}));
}

TEST_F(LossyDialog, ChosenColourSpacingAndAxisAreStoredAlphaKept) {
    LossySettings loaded = kDefaults;
    // A COLORREF has no alpha, so a distinctive 0x4321 shows whether the loaded alpha survives a
    // new colour.
    loaded.fillColour = {0x1234, 0xABCD, 0xFF00, 0x4321};
    Load(loaded);
    EXPECT_EQ(Edit([](HWND dialog) {
                  DialogDriver::Click(dialog, kVertical);
                  DialogDriver::TypeIntoSpinner(dialog, kSpacingSpinner.editId, "7");
                  DialogDriver::PickColour(dialog, kFillSwatch, RGB(255, 128, 0));
              }),
              1);
    // The swatch shows the high byte of each channel: 0xFF00 appears as 0xFF, where dividing by
    // 257 would give 0xFE.
    EXPECT_EQ(shown.colour, RGB(0x12, 0xAB, 0xFF));
    const LossySettings record = Saved();
    EXPECT_EQ(record.spacing, 7);
    EXPECT_EQ(record.axis, kVertical);
    // 255 gives 65535, 128 gives 128 * 256 + 255 = 33023 and 0 gives 255.
    EXPECT_EQ(record.fillColour, (BMM_Color_64{65535, 33023, 255, 0x4321}));
}

TEST_F(LossyDialog, PureWhiteIsStoredAsFullChannels) {
    // 255 * 256 + 255 is exactly 65535, so white reaches full scale. The alpha of 0 comes from the
    // defaults.
    EXPECT_EQ(Edit([](HWND dialog) { DialogDriver::PickColour(dialog, kFillSwatch, RGB(255, 255, 255)); }), 1);
    EXPECT_EQ(Saved().fillColour, (BMM_Color_64{65535, 65535, 65535, 0}));
}

TEST_F(LossyDialog, UnknownAxisOpensWithNoButtonAndOkStoresVertical) {
    // The button ids double as the stored axis values, so the probes are zero, the neighbours just
    // outside the pair and a negated id.
    for (int32_t axis : {0, kHorizontal - 1, kVertical + 1, -kHorizontal}) {
        Configure(3, axis);
        EXPECT_EQ(Edit(nullptr), 1);
        EXPECT_FALSE(shown.horizontal) << axis;
        EXPECT_FALSE(shown.vertical) << axis;
        // With neither button checked OK falls back to Vertical, so confirming the dialog turns an
        // unusable axis into a usable one.
        EXPECT_EQ(Saved().axis, kVertical) << axis;
    }
}

// A radio button holds only two states: one set to BST_INDETERMINATE reads as checked, so any way of
// reading it (not unchecked, or checked) gives the same record.
TEST_F(LossyDialog, AnIndeterminateAxisButtonCountsAsChecked) {
    // -1 is no button state, so it would reveal that the act did not run.
    int state = -1;
    EXPECT_EQ(Edit([&state](HWND dialog) {
                  DialogDriver::Click(dialog, kVertical);
                  // BM_SETCHECK changes just the button it is sent to, so Vertical stays checked
                  // from the click above. With both checked, Horizontal decides the stored axis.
                  SendDlgItemMessageA(dialog, kHorizontal, BM_SETCHECK, BST_INDETERMINATE, 0);
                  state = static_cast<int>(IsDlgButtonChecked(dialog, kHorizontal));
              }),
              1);
    EXPECT_EQ(state, BST_CHECKED);
    EXPECT_EQ(Saved().axis, kHorizontal);
}

// A loaded spacing outside the spinner's range shows, and is stored at OK, as the nearest end.
TEST_F(LossyDialog, OutOfRangeSpacingShowsClampedAndCancelKeepsIt) {
    // The spinner runs from 2 to 10. The rows cover values just outside, the 32-bit extremes and
    // 6, which must pass unchanged.
    const struct {
        int32_t loaded;
        const char* shown;
        int32_t stored;
    } cases[] = {{1, "2", 2}, {0, "2", 2}, {INT32_MIN, "2", 2}, {11, "10", 10}, {INT32_MAX, "10", 10}, {6, "6", 6}};
    for (const auto& c : cases) {
        Configure(c.loaded, kVertical);
        // Cancel comes first: it must leave the loaded value in the record although the edit shows
        // the clamped one, and the second Edit then starts from the same record.
        EXPECT_EQ(Edit(nullptr, IDCANCEL), 0);
        EXPECT_EQ(shown.spacing, c.shown) << c.loaded;
        EXPECT_EQ(Saved().spacing, c.loaded);
        EXPECT_EQ(Edit(nullptr), 1);
        EXPECT_EQ(Saved().spacing, c.stored) << c.loaded;
    }
}

TEST_F(LossyDialog, TypedSpacingIsClampedAndNonsenseIgnored) {
    // Text is read as a whole number and then clamped: 5.9 gives 5, -4 gives 2, and a number too
    // big for 32 bits gives 10. Text without a number keeps the old value.
    const struct {
        const char* typed;
        int32_t stored;
    } cases[] = {{"10", 10}, {"11", 10}, {"-4", 2}, {"5.9", 5}, {"nine", 4}, {"", 4}, {"99999999999", 10}};
    for (const auto& c : cases) {
        // Starting from 4, which is neither end of the range, tells ignored text apart from
        // clamped text.
        Configure(4, kHorizontal);
        EXPECT_EQ(Edit([&c](HWND dialog) { DialogDriver::TypeIntoSpinner(dialog, kSpacingSpinner.editId, c.typed); }),
                  1);
        EXPECT_EQ(Saved().spacing, c.stored) << c.typed;
    }
}

TEST_F(LossyDialog, ArrowClicksStepWithinTheRange) {
    Configure(9, kHorizontal);
    EXPECT_EQ(Edit([](HWND dialog) {
                  HWND spinner = GetDlgItem(dialog, kSpacingSpinner.spinnerId);
                  // From 9 the first click reaches 10 and the other two must have no effect.
                  for (int i = 0; i < 3; ++i) CoreProbe::ClickSpinner(spinner, +1);
              }),
              1);
    EXPECT_EQ(Saved().spacing, 10);
    // This dialog opens on the stored 10, and three steps down give 7. Had the extra clicks been
    // counted, the value would have gone from 12 to 9.
    EXPECT_EQ(Edit([](HWND dialog) {
                  HWND spinner = GetDlgItem(dialog, kSpacingSpinner.spinnerId);
                  for (int i = 0; i < 3; ++i) CoreProbe::ClickSpinner(spinner, -1);
              }),
              1);
    EXPECT_EQ(Saved().spacing, 7);
}

}  // namespace

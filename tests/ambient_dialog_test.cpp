// The Ambient Scene Tint's settings dialog: its template, what it shows and what OK stores.
#include "dialog_driver.h"
#include "dialog_template.h"
#include "harness.h"

#include "../ambient/ambient_settings.h"

#include <cstring>

namespace {

using namespace ambient;

// Exactly adds these two bits to each style it is given, so the rows of the template table name
// just the bits in which the controls differ.
constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kEveryBit = 0xFFFFFFFF;

// A control whose style must be exactly these bits, the child and visible bits included.
ExpectedItem Exactly(int32_t id, const char* windowClass, const char* text, int x, int y, int width, int height,
                     uint32_t style) {
    // The style is OR-ed rather than replaced, so a caller that passes 0 would still demand a
    // visible child window.
    return {id, windowClass, text, x, y, width, height, kChild | style, 0, kEveryBit};
}

TEST(AmbientDialogTemplate, AsDesigned) {
    Plugin plugin("Korvo-Ambient.flt");
    // A radio group runs from one control with WS_GROUP to the next. In the order listed, kAverage
    // opens the tint group, which ends at the "Solid Opacity" label, and kAdditive opens the blend
    // group. The three target buttons have no group bit of their own: theirs begins at the "Colour
    // Fade:" label and ends before kAverage. Dropping the bit from a label can therefore join two
    // radio groups.
    const uint32_t tab = WS_TABSTOP, group = WS_GROUP;
    // With the automatic style Windows itself clears the other buttons of the group on a click,
    // which is what keeps one choice per group.
    const uint32_t radio = BS_AUTORADIOBUTTON;
    // Positions and sizes are in dialog units, not pixels. Ids come from the typed constants, so a
    // template whose ids drift from those the dialog code uses fails here. The id -1 marks labels
    // and group boxes.
    ExpectDialog(ReadDialogTemplate(plugin.module(), kSettingsDialog), "Ambient Control", 407, 148,
                 {
                     Exactly(IDOK, "Button", "OK", 295, 127, 50, 14, BS_DEFPUSHBUTTON | tab),
                     Exactly(IDCANCEL, "Button", "Cancel", 350, 127, 50, 14, BS_PUSHBUTTON | tab),
                     Exactly(-1, "Button", "Operation", 10, 5, 215, 65, BS_GROUPBOX | BS_CENTER),
                     Exactly(-1, "Button", "Tint Settings", 10, 75, 275, 65, BS_GROUPBOX),
                     Exactly(kBrightnessSpinner.editId, "CustEdit", "", 105, 90, 29, 10, tab),
                     Exactly(kBrightnessSpinner.spinnerId, "SpinnerControl", "", 135, 90, 10, 10, tab),
                     Exactly(-1, "Static", "Brightness:", 40, 90, 40, 10, SS_RIGHT | group),
                     Exactly(kFadeSpinner.editId, "CustEdit", "", 105, 105, 29, 10, tab),
                     Exactly(kFadeSpinner.spinnerId, "SpinnerControl", "", 135, 105, 10, 10, tab),
                     Exactly(-1, "Static", "Colour Fade:", 35, 105, 45, 10, SS_RIGHT | group),
                     Exactly(kMaterialIdSpinner.editId, "CustEdit", "", 351, 51, 28, 10, tab),
                     Exactly(kMaterialIdSpinner.spinnerId, "SpinnerControl", "", 380, 51, 10, 10, tab),
                     Exactly(kObjectIdSpinner.editId, "CustEdit", "", 351, 40, 28, 10, tab),
                     Exactly(kObjectIdSpinner.spinnerId, "SpinnerControl", "", 380, 40, 10, 10, tab),
                     Exactly(-1, "Button", "Effect Applies to:", 235, 5, 165, 65, BS_GROUPBOX),
                     Exactly(kEntireView, "Button", "Entire View", 246, 18, 144, 15, radio | BS_PUSHLIKE),
                     Exactly(kObjectBuffer, "Button", "Object Channel G-Buffer:", 245, 40, 97, 10, radio),
                     Exactly(kMaterialBuffer, "Button", "Material ID Buffer:", 245, 51, 92, 10, radio),
                     Exactly(kTintSwatch, "ColorSwatch", "", 125, 50, 89, 9, tab),
                     Exactly(kAverage, "Button", "Adveraged Scene Colours", 20, 20, 95, 10, radio | group),
                     Exactly(kHighest, "Button", "Highest RGB Value", 20, 31, 80, 10, radio),
                     Exactly(kSingleColour, "Button", "Tint to single colour:", 20, 50, 75, 10, radio),
                     Exactly(kOpacitySpinner.editId, "CustEdit", "", 105, 120, 29, 10, tab),
                     Exactly(kOpacitySpinner.spinnerId, "SpinnerControl", "", 135, 120, 10, 10, tab),
                     Exactly(-1, "Static", "Solid Opacity (0-1)", 20, 120, 60, 10, SS_RIGHT | group),
                     Exactly(kAdditive, "Button", "Additive", 179, 90, 89, 15, radio | BS_PUSHLIKE | group),
                     Exactly(kSubtractive, "Button", "Subtractive", 179, 115, 89, 15, radio | BS_PUSHLIKE),
                 });
    // Read a second time because ExpectDialog is handed the title and size of the dialog but not
    // its position.
    const DialogTemplate dialog = ReadDialogTemplate(plugin.module(), kSettingsDialog);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    // The About box lives in the same module.
    EXPECT_TRUE(ReadDialogTemplate(plugin.module(), kAboutDialog).found);
}

// What the dialog showed when it opened.
struct Shown {
    std::vector<int> checked;  // radio buttons, in id order
    std::string brightness, fade, opacity, object, material;
    // CLR_INVALID has its high byte set, which RGB() never gives, so a colour that was not
    // recorded cannot pass for a real one.
    COLORREF colour = CLR_INVALID;
    std::string swatchTitle;
    SpinnerSetup brightnessSetup, fadeSetup, opacitySetup, objectSetup, materialSetup;
    // Taken while the dialog is open and used after it has been left, so they serve for
    // comparison, not as windows to send messages to.
    HWND brightnessEdit = nullptr, fadeEdit = nullptr, opacityEdit = nullptr, objectEdit = nullptr,
         materialEdit = nullptr;
};

// Asks about the buttons of all three groups in one list: target, tint source, blend mode. A group
// without a checked button adds no entry, so the result has three entries when each group has a
// choice and is empty when none has.
std::vector<int> CheckedRadios(HWND dialog) {
    return DialogDriver::CheckedAmong(dialog, {kEntireView, kObjectBuffer, kMaterialBuffer, kAverage, kHighest,
                                               kSingleColour, kAdditive, kSubtractive});
}

// A failed lookup is reported with the spinner's id and the default setup is returned, so the test
// goes on. EXPECT is needed here: GoogleTest's fatal ASSERT macros do not compile in a function
// that returns a value.
SpinnerSetup SetupOf(HWND dialog, int spinnerId) {
    SpinnerSetup setup;
    EXPECT_TRUE(CoreProbe::SetupOf(GetDlgItem(dialog, spinnerId), setup)) << spinnerId;
    return setup;
}

// The usual course of a test is Load to put a record into the filter, Edit to run the dialog on
// it, then Saved to compare the record that results. Without a Load, Edit starts from whatever the
// filter holds: the defaults at first, later the outcome of the previous Edit.
class AmbientDialog : public FilterFixture<AmbientSettings> {
protected:
    AmbientDialog() : FilterFixture("Korvo-Ambient.flt") {}
    // Overwritten by each Edit, so it describes the latest opening.
    Shown shown;

    // Opens the settings dialog, records what it shows, runs the acts and leaves by the button given
    // (VK_ESCAPE: the Escape key).
    int Edit(const std::function<void(HWND)>& acts, int button = IDOK) {
        // Both steps are queued before ShowSettings, because that call does not return until the
        // dialog has been left. The lambdas may capture locals by reference for the same reason:
        // this frame outlives the dialog.
        DialogDriver driver;
        driver.Then([&](HWND dialog) {
            shown.checked = CheckedRadios(dialog);
            shown.brightness = DialogDriver::Text(dialog, kBrightnessSpinner.editId);
            shown.fade = DialogDriver::Text(dialog, kFadeSpinner.editId);
            shown.opacity = DialogDriver::Text(dialog, kOpacitySpinner.editId);
            shown.object = DialogDriver::Text(dialog, kObjectIdSpinner.editId);
            shown.material = DialogDriver::Text(dialog, kMaterialIdSpinner.editId);
            shown.colour = DialogDriver::SwatchColour(dialog, kTintSwatch);
            // The title can come back null, and building a std::string from a null pointer is
            // undefined, hence the test on the next line.
            const char* title = CoreProbe::SwatchTitle(GetDlgItem(dialog, kTintSwatch));
            shown.swatchTitle = title ? title : "";
            shown.brightnessSetup = SetupOf(dialog, kBrightnessSpinner.spinnerId);
            shown.fadeSetup = SetupOf(dialog, kFadeSpinner.spinnerId);
            shown.opacitySetup = SetupOf(dialog, kOpacitySpinner.spinnerId);
            shown.objectSetup = SetupOf(dialog, kObjectIdSpinner.spinnerId);
            shown.materialSetup = SetupOf(dialog, kMaterialIdSpinner.spinnerId);
            shown.brightnessEdit = GetDlgItem(dialog, kBrightnessSpinner.editId);
            shown.fadeEdit = GetDlgItem(dialog, kFadeSpinner.editId);
            shown.opacityEdit = GetDlgItem(dialog, kOpacitySpinner.editId);
            shown.objectEdit = GetDlgItem(dialog, kObjectIdSpinner.editId);
            shown.materialEdit = GetDlgItem(dialog, kMaterialIdSpinner.editId);
            // Runs after everything above is recorded, so shown keeps the opening state whatever
            // the acts change. Tests pass nullptr for no acts; that makes an empty std::function,
            // which would throw if called.
            if (acts) acts(dialog);
        });
        driver.Then([button](HWND dialog) { DialogDriver::Leave(dialog, button); });
        // The tests expect 1 when the dialog is left by OK and 0 when it is cancelled.
        const int result = filter->ShowSettings(nullptr);
        // If the steps had not run, shown could still hold values from an earlier Edit, and the
        // checks on it would mean nothing.
        EXPECT_TRUE(driver.finished());
        return result;
    }
};


TEST_F(AmbientDialog, OpensWithTheDefaultsAndOkStoresThemAgain) {
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_EQ(shown.checked, (std::vector<int>{kEntireView, kAverage, kAdditive}));
    EXPECT_EQ(shown.brightness, "1.0");
    EXPECT_EQ(shown.fade, "1.0");
    EXPECT_EQ(shown.opacity, "0.5");
    EXPECT_EQ(shown.object, "1");
    EXPECT_EQ(shown.material, "1");
    EXPECT_EQ(shown.colour, RGB(255, 255, 255));
    EXPECT_EQ(shown.swatchTitle, "Select Tint Colour...");
    {
        // Each trace sits in its own block, so its label is attached to the failures of this one
        // spinner and is gone before the next.
        SCOPED_TRACE("brightness");
        ExpectSpinner(shown.brightnessSetup, shown.brightnessEdit, kBrightnessSpinner);
    }
    {
        SCOPED_TRACE("colour fade");
        ExpectSpinner(shown.fadeSetup, shown.fadeEdit, kFadeSpinner);
    }
    {
        SCOPED_TRACE("solid opacity");
        ExpectSpinner(shown.opacitySetup, shown.opacityEdit, kOpacitySpinner);
    }
    // The integer spinners get no step of their own.
    {
        SCOPED_TRACE("object id");
        ExpectSpinner(shown.objectSetup, shown.objectEdit, kObjectIdSpinner);
    }
    {
        SCOPED_TRACE("material id");
        ExpectSpinner(shown.materialSetup, shown.materialEdit, kMaterialIdSpinner);
    }
    // A comparison of whole records works here because the default white survives the colour
    // rewrite: 255 * 256 + 255 is 65535 again.
    EXPECT_TRUE(SameBytes(Saved(), kDefaults));
    // The entire view is the target here, and the filter still asks for the same channel as for
    // the object buffer.
    EXPECT_EQ(filter->ChannelsRequired(), 4u);
}

// OK rewrites each colour word w as its high byte times 256 plus 255, touched or not; alpha stays.
TEST_F(AmbientDialog, OkWithoutChangesKeepsEverythingButTheColourRule) {
    // The floats are exact in binary, so they come back from their text unchanged bit for bit. The
    // colour words cover a mixed word, one with an empty high byte and one with an empty low byte.
    AmbientSettings loaded{kMagic, kHighest, kSubtractive,  2.5f,  3.5f,
                           1234,   5,        kObjectBuffer, 0.25f, {4660, 0x00FF, 0xAB00, 0x0042}};
    Load(loaded);
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_EQ(shown.checked, (std::vector<int>{kObjectBuffer, kHighest, kSubtractive}));
    EXPECT_EQ(shown.brightness, "2.5");
    EXPECT_EQ(shown.fade, "3.5");
    EXPECT_EQ(shown.opacity, "0.25");
    EXPECT_EQ(shown.object, "1234");
    EXPECT_EQ(shown.material, "5");
    // The swatch shows high bytes: 4660 is 0x1234 and gives 0x12, 0x00FF gives 0 and 0xAB00 gives
    // 0xAB.
    EXPECT_EQ(shown.colour, RGB(0x12, 0x00, 0xAB));
    AmbientSettings expected = loaded;
    // 0x12 * 256 + 255 = 4863; 0x00FF already has the stored form and 0xAB00 becomes 0xABFF.
    expected.tintColour = {4863, 0x00FF, 0xABFF, 0x0042};
    const AmbientSettings stored = Saved();
    EXPECT_TRUE(SameBytes(stored, expected)) << stored.tintColour;
}

TEST_F(AmbientDialog, ChangesThenOkStoreEveryFieldAndMaterialBufferNeedsTheMaterialChannel) {
    AmbientSettings loaded = kDefaults;
    // An alpha unlike any value the test picks, so a write to it by the dialog would show in the
    // stored record.
    loaded.tintColour.a = 0x1357;
    Load(loaded);
    EXPECT_EQ(Edit([](HWND dialog) {
                  DialogDriver::Click(dialog, kSingleColour);
                  DialogDriver::Click(dialog, kMaterialBuffer);
                  DialogDriver::Click(dialog, kSubtractive);
                  DialogDriver::TypeIntoSpinner(dialog, kBrightnessSpinner.editId, "2.5");
                  DialogDriver::TypeIntoSpinner(dialog, kFadeSpinner.editId, "3.2");
                  DialogDriver::TypeIntoSpinner(dialog, kOpacitySpinner.editId, "0.8");
                  DialogDriver::TypeIntoSpinner(dialog, kObjectIdSpinner.editId, "300");
                  DialogDriver::TypeIntoSpinner(dialog, kMaterialIdSpinner.editId, "7");
                  DialogDriver::PickColour(dialog, kTintSwatch, RGB(255, 128, 0));
              }),
              1);
    // The picked colour (255, 128, 0) becomes 255 * 256 + 255 = 65535, 128 * 256 + 255 = 33023 and
    // 0 * 256 + 255 = 255. As the bytes are compared, the typed "3.2" and "0.8" must give the very
    // floats of the literals.
    const AmbientSettings expected{
        kMagic, kSingleColour, kSubtractive, 2.5f, 3.2f, 300, 7, kMaterialBuffer, 0.8f, {65535, 33023, 255, 0x1357}};
    const AmbientSettings stored = Saved();
    EXPECT_TRUE(SameBytes(stored, expected))
        << stored.tintSource << " " << stored.blendMode << " " << stored.brightness << " " << stored.colourFade << " "
        << stored.objectId << " " << stored.materialId << " " << stored.applyTo << " " << stored.solidOpacity << " "
        << stored.tintColour;
    // The answer follows the stored target, so it is asked after OK has written the record.
    EXPECT_EQ(filter->ChannelsRequired(), 2u);

    // And back: the object buffer asks for the object channel again.
    EXPECT_EQ(Edit([](HWND dialog) { DialogDriver::Click(dialog, kObjectBuffer); }), 1);
    // No Load came between, so this dialog opened on the record stored above and the click moved
    // the target from material to object buffer.
    EXPECT_EQ(Saved().applyTo, kObjectBuffer);
    EXPECT_EQ(filter->ChannelsRequired(), 4u);
}

TEST_F(AmbientDialog, BlackIsStoredAsLowBytesFullAndAlphaIsNeverTouched) {
    for (const uint16_t alpha : {0, 1, 0x8000, 65535}) {
        AmbientSettings loaded = kDefaults;
        loaded.tintColour.a = alpha;
        Load(loaded);
        EXPECT_EQ(Edit([](HWND dialog) { DialogDriver::PickColour(dialog, kTintSwatch, RGB(0, 0, 0)); }), 1);
        // Each picked 0 is stored as 0 * 256 + 255 = 255, so black from the dialog is not all
        // zeros.
        EXPECT_EQ(Saved().tintColour, (BMM_Color_64{255, 255, 255, alpha}));
    }
}


// A loaded mode that is no id of its group checks no button there; OK keeps the tint source and
// target as they were and turns any blend mode but "Additive" into "Subtractive".
TEST_F(AmbientDialog, StoredValuesOutsideTheGroups) {
    // Each row gives the three loaded modes, the buttons expected to be checked, then the three
    // modes expected after OK. In the second row kAverage is loaded as source and as target but is
    // listed once: it is checked for the source, while the target group stays clear.
    const struct {
        int32_t tintSource, applyTo, blendMode;
        std::vector<int> checked;
        int32_t storedSource, storedTarget, storedBlend;
    } cases[] = {
        {1234, kEntireView, kAdditive, {kEntireView, kAdditive}, 1234, kEntireView, kAdditive},
        {kAverage, kAverage, 7, {kAverage}, kAverage, kAverage, kSubtractive},
        // Ids of the neighbouring groups check nothing in either group.
        {kAdditive, kHighest, kMaterialBuffer, {}, kAdditive, kHighest, kSubtractive},
        {kEntireView - 1,
         kMaterialBuffer + 1,
         kSubtractive + 1,
         {},
         kEntireView - 1,
         kMaterialBuffer + 1,
         kSubtractive},
        {0, -1, 0, {}, 0, -1, kSubtractive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tintSource << " " << c.applyTo << " " << c.blendMode);
        AmbientSettings loaded = kDefaults;
        loaded.tintSource = c.tintSource;
        loaded.applyTo = c.applyTo;
        loaded.blendMode = c.blendMode;
        // A fresh record for each case, so what OK stored for the previous row cannot leak into
        // this one.
        Load(loaded);
        EXPECT_EQ(Edit(nullptr), 1);
        EXPECT_EQ(shown.checked, c.checked);
        const AmbientSettings stored = Saved();
        EXPECT_EQ(stored.tintSource, c.storedSource);
        EXPECT_EQ(stored.applyTo, c.storedTarget);
        EXPECT_EQ(stored.blendMode, c.storedBlend);
    }

    // A button picked afterwards counts as usual.
    AmbientSettings loaded = kDefaults;
    // Neither value is a button of its group, so both groups open clear and the clicks below make
    // the first choice in each.
    loaded.tintSource = 1234;
    loaded.applyTo = 99;
    Load(loaded);
    EXPECT_EQ(Edit([](HWND dialog) {
                  DialogDriver::Click(dialog, kSingleColour);
                  DialogDriver::Click(dialog, kObjectBuffer);
              }),
              1);
    EXPECT_EQ(Saved().tintSource, kSingleColour);
    EXPECT_EQ(Saved().applyTo, kObjectBuffer);
}

// Each group keeps one button: picking in one group leaves the other two as they were.
TEST_F(AmbientDialog, TheThreeRadioGroupsAreIndependent) {
    // Filled from inside the dialog, as the state after each click cannot be read once it has been
    // left.
    std::vector<std::vector<int>> after;
    EXPECT_EQ(Edit([&after](HWND dialog) {
                  // The clicks alternate between groups, so a button that cleared one in another
                  // group would show up in the very next entry.
                  for (int id : {kHighest, kObjectBuffer, kSubtractive, kSingleColour, kEntireView}) {
                      DialogDriver::Click(dialog, id);
                      after.push_back(CheckedRadios(dialog));
                  }
              }),
              1);
    // One row per click, starting from the defaults; each row differs from the one before in a
    // single entry.
    const std::vector<std::vector<int>> expected = {
        {kEntireView, kHighest, kAdditive},         {kObjectBuffer, kHighest, kAdditive},
        {kObjectBuffer, kHighest, kSubtractive},    {kObjectBuffer, kSingleColour, kSubtractive},
        {kEntireView, kSingleColour, kSubtractive},
    };
    EXPECT_EQ(after, expected);
    const AmbientSettings stored = Saved();
    EXPECT_EQ(stored.tintSource, kSingleColour);
    EXPECT_EQ(stored.applyTo, kEntireView);
    EXPECT_EQ(stored.blendMode, kSubtractive);
}

// What a person types is held to each spinner's range; loaded values outside it show, and are
// stored at OK, as the nearest end.
TEST_F(AmbientDialog, SpinnerRanges) {
    const struct {
        int editId;
        const char* typed;
        const char* shown;
    } typed[] = {
        {kBrightnessSpinner.editId, "11", "10.0"},   {kBrightnessSpinner.editId, "-1", "0.0"},
        {kFadeSpinner.editId, "0.5", "1.0"},         {kFadeSpinner.editId, "12", "10.0"},
        {kOpacitySpinner.editId, "1.5", "1.0"},      {kOpacitySpinner.editId, "-0.2", "0.0"},
        {kObjectIdSpinner.editId, "70000", "65535"}, {kObjectIdSpinner.editId, "0", "1"},
        {kMaterialIdSpinner.editId, "9", "8"},       {kMaterialIdSpinner.editId, "0", "1"},
    };
    for (const auto& c : typed) {
        SCOPED_TRACE(testing::Message() << c.editId << " typed " << c.typed);
        std::string after;
        // Leaving by Cancel keeps the record at its defaults, so each row opens the same dialog
        // and the order of rows does not matter.
        EXPECT_EQ(Edit(
                      [&](HWND dialog) {
                          DialogDriver::TypeIntoSpinner(dialog, c.editId, c.typed);
                          // Read again after the typing, because the fixture's own shown was
                          // recorded before it.
                          after = DialogDriver::Text(dialog, c.editId);
                      },
                      IDCANCEL),
                  0);
        EXPECT_EQ(after, c.shown);
    }

    // Each number lies outside its range: 25 falls to 10, -2 rises to 1, 100000 falls to 65535, 0
    // rises to 1 and 3 falls to 1. The white colour is left unchanged by OK.
    AmbientSettings loaded{kMagic, kAverage, kAdditive,   25.0f, -2.0f,
                           100000, 0,        kEntireView, 3.0f,  {65535, 65535, 65535, 65535}};
    Load(loaded);
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_EQ(shown.brightness, "10.0");
    EXPECT_EQ(shown.fade, "1.0");
    EXPECT_EQ(shown.opacity, "1.0");
    EXPECT_EQ(shown.object, "65535");
    EXPECT_EQ(shown.material, "1");
    const AmbientSettings stored = Saved();
    EXPECT_EQ(stored.brightness, 10.0f);
    EXPECT_EQ(stored.colourFade, 1.0f);
    EXPECT_EQ(stored.solidOpacity, 1.0f);
    EXPECT_EQ(stored.objectId, 65535);
    EXPECT_EQ(stored.materialId, 1);
}

// The decimal spinners step by a tenth, the id spinners by one.
TEST_F(AmbientDialog, ArrowClicksStepDecimalsByATenth) {
    EXPECT_EQ(Edit([](HWND dialog) {
                  // Two steps up from the default 1.0 give 1.2.
                  for (int i = 0; i < 2; ++i)
                      CoreProbe::ClickSpinner(GetDlgItem(dialog, kBrightnessSpinner.spinnerId), +1);
                  CoreProbe::ClickSpinner(GetDlgItem(dialog, kFadeSpinner.spinnerId), -1);  // already at 1
                  // Three steps down from the default 0.5 give 0.2, still above the lower end at
                  // 0.
                  for (int i = 0; i < 3; ++i)
                      CoreProbe::ClickSpinner(GetDlgItem(dialog, kOpacitySpinner.spinnerId), -1);
                  CoreProbe::ClickSpinner(GetDlgItem(dialog, kObjectIdSpinner.spinnerId), +1);
                  // Seven clicks take the id from 1 to 8, the upper end; the other two must leave
                  // it there.
                  for (int i = 0; i < 9; ++i)
                      CoreProbe::ClickSpinner(GetDlgItem(dialog, kMaterialIdSpinner.spinnerId), +1);
              }),
              1);
    const AmbientSettings stored = Saved();
    // A tenth is not exact in binary, so a stepped value may differ from the literal in its last
    // bits and is compared with a tolerance. The fade below rests on its limit of 1 and can be
    // compared exactly.
    EXPECT_FLOAT_EQ(stored.brightness, 1.2f);
    EXPECT_EQ(stored.colourFade, 1.0f);
    EXPECT_FLOAT_EQ(stored.solidOpacity, 0.2f);
    EXPECT_EQ(stored.objectId, 2);
    EXPECT_EQ(stored.materialId, 8);
}


}  // namespace

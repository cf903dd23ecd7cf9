// The Object Outline's settings dialog: its template, what it shows and what OK stores.
#include "dialog_driver.h"
#include "dialog_template.h"
#include "harness.h"

#include "../outline/outline_settings.h"

#include <cstring>

namespace {

using namespace outline;

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kEveryBit = 0xFFFFFFFF;

// A control whose style must be exactly these bits, the child and visible bits included.
ExpectedItem Exactly(int32_t id, const char* windowClass, const char* text, int x, int y, int width, int height,
                     uint32_t style) {
    return {id, windowClass, text, x, y, width, height, kChild | style, 0, kEveryBit};
}

TEST(OutlineDialogTemplate, AsDesigned) {
    Plugin plugin("Outline.flt");
    const uint32_t tab = WS_TABSTOP, group = WS_GROUP;
    const uint32_t radio = BS_AUTORADIOBUTTON;
    // Windows takes a control with WS_GROUP and those after it, up to the next WS_GROUP, as one
    // group. The material button carries the bit and the object button follows without it, so
    // checking either clears the other. Changing the order of the two, or moving the bit, would
    // break that pairing.
    ExpectDialog(ReadDialogTemplate(plugin.module(), kSettingsDialog), "Outline Control", 257, 78,
                 {
                     Exactly(-1, "Button", "Effect Application", 5, 5, 165, 50, BS_GROUPBOX),
                     Exactly(-1, "Button", "Colours", 175, 5, 75, 50, BS_GROUPBOX),
                     Exactly(kOutlineSwatch, "ColorSwatch", "", 185, 30, 55, 15, tab),
                     Exactly(-1, "Static", "Colour for outline:", 185, 19, 55, 10, SS_LEFT | group),
                     Exactly(IDOK, "Button", "OK", 15, 60, 50, 14, BS_DEFPUSHBUTTON | tab),
                     Exactly(IDCANCEL, "Button", "Cancel", 191, 60, 50, 14, BS_PUSHBUTTON | tab),
                     Exactly(kMaterialChannel, "Button", "Material Effects Channel", 15, 35, 95, 10, radio | group),
                     Exactly(kObjectChannel, "Button", "Object Channel", 15, 20, 67, 10, radio),
                     Exactly(kMaterialIdSpinner.editId, "CustEdit", "", 123, 35, 28, 10, tab),
                     Exactly(kMaterialIdSpinner.spinnerId, "SpinnerControl", "", 151, 35, 10, 10, tab),
                     Exactly(kObjectIdSpinner.editId, "CustEdit", "", 123, 20, 28, 10, tab),
                     Exactly(kObjectIdSpinner.spinnerId, "SpinnerControl", "", 151, 20, 10, 10, tab),
                 });
    // Read a second time for the position, which ExpectDialog is not given.
    const DialogTemplate dialog = ReadDialogTemplate(plugin.module(), kSettingsDialog);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    // The About box lives in the same module.
    EXPECT_TRUE(ReadDialogTemplate(plugin.module(), kAboutDialog).found);
}

// What the dialog showed when it opened.
struct Shown {
    bool objectChannel = false, materialChannel = false;
    std::string objectId, materialId;
    // CLR_INVALID is 0xFFFFFFFF, which RGB() cannot yield, so a colour that was never recorded
    // cannot pass for a real one.
    COLORREF colour = CLR_INVALID;
    std::string swatchTitle;
    SpinnerSetup objectSetup, materialSetup;
    // Taken while the dialog is open but used after ShowSettings has returned, so whether the
    // edits are enabled is read at once into editsEnabled.
    HWND objectEdit = nullptr, materialEdit = nullptr;
    bool editsEnabled = false;
};

// Each Edit is one whole visit to the dialog on the filter as it stands: a test calls Load first,
// then Edit, then looks at Saved(). Without a Load the filter still has its defaults. A later Edit
// overwrites shown.
class OutlineDialog : public FilterFixture<OutlineSettings> {
protected:
    OutlineDialog() : FilterFixture("Outline.flt") {}
    Shown shown;

    // Opens the settings dialog, records what it shows, runs the acts and leaves by the button given
    // (VK_ESCAPE: the Escape key).
    int Edit(const std::function<void(HWND)>& acts, int button = IDOK) {
        // ShowSettings returns only after the dialog is left, so both steps are queued before it
        // is called, and the driver has to outlive that call.
        DialogDriver driver;
        driver.Then([&](HWND dialog) {
            // The opening state is recorded before acts runs, so shown tells what the loaded
            // settings looked like and not what the acts made of them.
            shown.objectChannel = DialogDriver::Checked(dialog, kObjectChannel);
            shown.materialChannel = DialogDriver::Checked(dialog, kMaterialChannel);
            shown.objectId = DialogDriver::Text(dialog, kObjectIdSpinner.editId);
            shown.materialId = DialogDriver::Text(dialog, kMaterialIdSpinner.editId);
            shown.colour = DialogDriver::SwatchColour(dialog, kOutlineSwatch);
            const char* title = CoreProbe::SwatchTitle(GetDlgItem(dialog, kOutlineSwatch));
            // Constructing a std::string from a null pointer is undefined, so a swatch without a
            // title is recorded as empty.
            shown.swatchTitle = title ? title : "";
            EXPECT_TRUE(CoreProbe::SetupOf(GetDlgItem(dialog, kObjectIdSpinner.spinnerId), shown.objectSetup));
            EXPECT_TRUE(CoreProbe::SetupOf(GetDlgItem(dialog, kMaterialIdSpinner.spinnerId), shown.materialSetup));
            shown.objectEdit = GetDlgItem(dialog, kObjectIdSpinner.editId);
            shown.materialEdit = GetDlgItem(dialog, kMaterialIdSpinner.editId);
            shown.editsEnabled = IsWindowEnabled(shown.objectEdit) && IsWindowEnabled(shown.materialEdit);
            // A nullptr passed for acts makes an empty std::function; calling it would throw.
            if (acts) acts(dialog);
        });
        driver.Then([button](HWND dialog) { DialogDriver::Leave(dialog, button); });
        const int result = filter->ShowSettings(nullptr);
        EXPECT_TRUE(driver.finished());
        return result;
    }
};


TEST_F(OutlineDialog, OpensWithTheDefaultsAndOkStoresThemAgain) {
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_TRUE(shown.objectChannel);
    EXPECT_FALSE(shown.materialChannel);
    EXPECT_EQ(shown.objectId, "1");
    EXPECT_EQ(shown.materialId, "1");
    EXPECT_EQ(shown.colour, RGB(255, 255, 255));
    EXPECT_EQ(shown.swatchTitle, "Select Outline Colour...");
    EXPECT_TRUE(shown.editsEnabled);
    ExpectSpinner(shown.objectSetup, shown.objectEdit, kObjectIdSpinner);
    ExpectSpinner(shown.materialSetup, shown.materialEdit, kMaterialIdSpinner);
    // The defaults survive OK byte for byte although OK rewrites the colour: white shows as 255 in
    // each channel and comes back as 0xFFFF.
    EXPECT_TRUE(SameBytes(Saved(), kDefaults));
    EXPECT_EQ(filter->ChannelsRequired(), 4u);
}

// OK rewrites all three colour words from the swatch, touched or not: 0x1234 shows as 0x12 and
// comes back as 0x12FF. Alpha stays.
TEST_F(OutlineDialog, OkWithoutChangesKeepsEverythingButTheColourRule) {
    const OutlineSettings loaded{kMagic, kMaterialChannel, 4321, 6, {0x1234, 0xFF00, 0x0000, 0x5678}};
    Load(loaded);
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_FALSE(shown.objectChannel);
    EXPECT_TRUE(shown.materialChannel);
    EXPECT_EQ(shown.objectId, "4321");
    EXPECT_EQ(shown.materialId, "6");
    EXPECT_EQ(shown.colour, RGB(0x12, 0xFF, 0x00));
    OutlineSettings expected = loaded;
    // Each colour word becomes the swatch byte followed by 0xFF: 0xFF00 shows as 0xFF and is
    // stored as 0xFFFF, 0x0000 shows as 0 and is stored as 0x00FF.
    expected.outlineColour = {0x12FF, 0xFFFF, 0x00FF, 0x5678};
    const OutlineSettings stored = Saved();
    EXPECT_TRUE(SameBytes(stored, expected)) << stored.outlineColour;
}

TEST_F(OutlineDialog, ChangesThenOkStoreEveryFieldAndTheMaterialChannelIsAskedFor) {
    OutlineSettings loaded = kDefaults;
    loaded.outlineColour.a = 0x0102;
    Load(loaded);
    // Both ids are typed although one channel is selected: OK stores the id of the unselected
    // channel as well.
    EXPECT_EQ(Edit([](HWND dialog) {
                  DialogDriver::Click(dialog, kMaterialChannel);
                  DialogDriver::TypeIntoSpinner(dialog, kObjectIdSpinner.editId, "500");
                  DialogDriver::TypeIntoSpinner(dialog, kMaterialIdSpinner.editId, "6");
                  DialogDriver::PickColour(dialog, kOutlineSwatch, RGB(255, 128, 0));
              }),
              1);
    // A picked byte b is stored as b * 256 + 255: 255 gives 65535, 128 gives 33023 and 0 gives
    // 255. Alpha keeps the loaded 0x0102.
    const OutlineSettings expected{kMagic, kMaterialChannel, 500, 6, {65535, 33023, 255, 0x0102}};
    const OutlineSettings stored = Saved();
    EXPECT_TRUE(SameBytes(stored, expected))
        << stored.channelMode << " " << stored.objectId << " " << stored.materialId << " " << stored.outlineColour;
    EXPECT_EQ(filter->ChannelsRequired(), 2u);

    // This visit opens on what the first one stored; a click on the other button changes the mode
    // and with it the channel asked for.
    EXPECT_EQ(Edit([](HWND dialog) { DialogDriver::Click(dialog, kObjectChannel); }), 1);
    EXPECT_EQ(Saved().channelMode, kObjectChannel);
    EXPECT_EQ(filter->ChannelsRequired(), 4u);
}

TEST_F(OutlineDialog, BlackIsStoredAsLowBytesFullAndAlphaIsNeverTouched) {
    for (const uint16_t alpha : {0, 1, 0x8000, 65535}) {
        OutlineSettings loaded = kDefaults;
        loaded.outlineColour.a = alpha;
        Load(loaded);
        EXPECT_EQ(Edit([](HWND dialog) { DialogDriver::PickColour(dialog, kOutlineSwatch, RGB(0, 0, 0)); }), 1);
        // The parentheses keep the preprocessor from taking the commas inside the braces for macro
        // argument separators.
        EXPECT_EQ(Saved().outlineColour, (BMM_Color_64{0x00FF, 0x00FF, 0x00FF, alpha}));
    }
}

// A loaded channel mode that is neither id checks no button; OK stores kMaterialChannel unless "Object Channel"
// is checked by then.
TEST_F(OutlineDialog, StoredChannelModeOutsideTheGroup) {
    // Besides 0 and -1 the list holds ids of other controls of the dialog and the value next to
    // kMaterialChannel, so a mode counts only when it equals one of the two button ids.
    for (const int32_t mode : {0, -1, kOutlineSwatch, kMaterialChannel + 1, kObjectIdSpinner.editId}) {
        SCOPED_TRACE(mode);
        OutlineSettings loaded = kDefaults;
        loaded.channelMode = mode;
        Load(loaded);
        EXPECT_EQ(Edit(nullptr), 1);
        EXPECT_FALSE(shown.objectChannel);
        EXPECT_FALSE(shown.materialChannel);
        EXPECT_EQ(Saved().channelMode, kMaterialChannel);

        // Loaded again because the first OK replaced the odd mode by kMaterialChannel, and the
        // second visit has to start with no button checked.
        Load(loaded);
        EXPECT_EQ(Edit([](HWND dialog) { DialogDriver::Click(dialog, kObjectChannel); }), 1);
        EXPECT_EQ(Saved().channelMode, kObjectChannel);
    }
}


// Typed and loaded ids outside a spinner's range are held to its nearest end.
TEST_F(OutlineDialog, SpinnerRanges) {
    const struct {
        int editId;
        const char* typed;
        const char* shown;
    } typed[] = {
        {kObjectIdSpinner.editId, "0", "1"},
        {kObjectIdSpinner.editId, "65536", "65535"},
        {kMaterialIdSpinner.editId, "9", "8"},
        {kMaterialIdSpinner.editId, "-3", "1"},
    };
    for (const auto& c : typed) {
        SCOPED_TRACE(testing::Message() << c.editId << " typed " << c.typed);
        std::string after;
        EXPECT_EQ(Edit(
                      [&](HWND dialog) {
                          DialogDriver::TypeIntoSpinner(dialog, c.editId, c.typed);
                          // Read back inside the dialog, so the value must be held to the range
                          // once it has been typed, before a button is pressed.
                          after = DialogDriver::Text(dialog, c.editId);
                      },
                      IDCANCEL),
                  0);
        EXPECT_EQ(after, c.shown);
    }

    // 100000 and 255 lie above their ranges. The edits show 65535 and 8, and OK stores what they
    // show, so opening and confirming is enough to change such settings.
    Load({kMagic, kObjectChannel, 100000, 255, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}});
    EXPECT_EQ(Edit(nullptr), 1);
    EXPECT_EQ(shown.objectId, "65535");
    EXPECT_EQ(shown.materialId, "8");
    EXPECT_EQ(Saved().objectId, 65535);
    EXPECT_EQ(Saved().materialId, 8);
}


}  // namespace

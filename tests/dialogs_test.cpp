// The dialog frame every library shares: About boxes, and how settings dialogs open, route and close.
#include "dialog_driver.h"
#include "dialog_template.h"
#include "harness.h"

#include "../ambient/ambient_settings.h"
#include "../crunch/crunch_settings.h"
#include "../lossy/lossy_settings.h"
#include "../outline/outline_settings.h"

#include <cstring>

namespace {

// Runs two parameterised GoogleTest suites, one for About boxes and one for settings dialogs, with
// one table row per plugin library, plus a single test for a library without dialog templates. A
// test first queues steps in a DialogDriver and only then calls ShowAboutBox or ShowSettings,
// because those calls return once the dialog has closed; the steps act on the window in between.
// Afterwards the test compares the returned value, the filter's saved block and the CoreProbe
// counters with what it noted before the call. The queued lambdas write into locals of the test,
// so those locals must live until the call returns.
struct AboutRow {
    const char* file;
    int id;
    const char* title;
    const char* name;
    uint32_t nameAlign;  // SS_CENTER or SS_LEFT
    int nameX, nameWidth;
    int okayY;
    int makerX, makerWidth;
};

// Holds just what differs between the libraries, in dialog units. The name and maker lines are
// placed about the middle of the 189-unit box: Outline's name starts at 35 and is 119 wide, so its
// middle is 35 + 59.5 = 94.5, half of 189. A changed width therefore needs a changed x.
const AboutRow kAboutBoxes[] = {
    {"Korvo-Ambient.flt", ambient::kAboutDialog, "About AMBIENT.FLT", "Ambient Scene Tint Filter", SS_CENTER, 44, 101,
     64, 57, 75},
    {"Korvo-Crunch.flt", crunch::kAboutDialog, "About CRUNCH.FLT", "Crunch Compression Filter", SS_CENTER, 35, 119, 63,
     63, 63},
    {"Outline.flt", outline::kAboutDialog, "About OUTLINE.FLT", "Object Outliner Process", SS_CENTER, 35, 119, 63, 63,
     63},
    {"lossy.flt", lossy::kAboutDialog, "About LOSSY.FLT", "Simple Lossy Compression Filter", SS_LEFT, 44, 101, 63, 63,
     63},
};

// Turns a file name into a GoogleTest parameter name, which may hold only letters, digits and
// underscores. "Korvo-Ambient.flt" is cut at the dot, 13 characters in, and becomes
// "Korvo_Ambient". The name must contain a dot: without one, find gives npos and resize throws.
std::string LibraryName(const char* file) {
    std::string name = file;
    name.resize(name.find('.'));
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

class AboutBox : public testing::TestWithParam<AboutRow> {
protected:
    Plugin plugin{GetParam().file};
    // Declared after plugin because it is created from it. Members are destroyed in reverse order,
    // so the filter goes while its library's Plugin object still exists.
    FilterPtr filter = plugin.Create();
};

// Checks the template stored in the library, without opening a dialog. Items are compared in the
// order listed, and the two with a null text get their own looser checks afterwards.
TEST_P(AboutBox, TemplateAsDesigned) {
    const AboutRow& row = GetParam();
    const DialogTemplate dialog = ReadDialogTemplate(plugin.module(), row.id);
    ExpectDialog(dialog, row.title, 189, 89,
                 {
                     {IDOK, "Button", "Okay", 75, row.okayY, 38, 15, BS_DEFPUSHBUTTON | WS_TABSTOP},
                     {-1, "Button", "", 9, 3, 171, 80, BS_GROUPBOX, WS_EX_TRANSPARENT},
                     {-1, "Static", row.name, row.nameX, 15, row.nameWidth, 8, row.nameAlign},
                     {-1, "Static", "Version 1.0  Korvo Release", 44, 25, 101, 8, SS_LEFT},
                     {-1, "Static", nullptr, 44, 42, 102, 8, SS_CENTER},
                     {-1, "Static", nullptr, row.makerX, 51, row.makerWidth, 8, SS_CENTER},
                 });
    // Must be an ASSERT: the next lines index items 4 and 5, which would be out of range in a
    // shorter list.
    ASSERT_EQ(dialog.items.size(), 6u);
    EXPECT_NE(dialog.items[4].text.find("1997"), std::string::npos) << dialog.items[4].text;
    EXPECT_FALSE(dialog.items[5].text.empty());
}

// A step that records whether the box was still open, then closes it with "Okay" if it was.
DialogDriver::Step CloseIfOpen(bool& wasOpen) {
    // Captures the caller's flag by reference, so the flag must outlive the driver's run. If the
    // step never runs, the flag keeps the value the caller gave it, which is how a test tells that
    // the box had already closed.
    return [&wasOpen](HWND dialog) {
        // After EndDialog the loop ends before another step can run: a step only sees an open box.
        wasOpen = IsWindow(dialog) && IsWindowVisible(dialog);
        DialogDriver::Click(dialog, IDOK);
    };
}

TEST_P(AboutBox, EscapeLeavesItOpen) {
    bool open = false;
    bool cancelIgnored = false;
    DialogDriver driver;
    // Three steps in order: press Escape, send the cancel command directly, then note that the box
    // is still there and close it. Without the last step ShowAboutBox would not return.
    driver.Then([](HWND dialog) { DialogDriver::PressKey(dialog, VK_ESCAPE); })
        .Then([&](HWND dialog) {
            // The command Escape produces, sent straight, is answered and ignored too.
            cancelIgnored = SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0) == 0 && IsWindowVisible(dialog);
        })
        .Then(CloseIfOpen(open));
    // The 1 comes from the Okay click in the last step. Had Escape closed the box, the later steps
    // would not have run and the checks below would fail.
    EXPECT_EQ(filter->ShowAboutBox(nullptr), 1);
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(open);
    EXPECT_TRUE(cancelIgnored);
}

TEST_P(AboutBox, OkayAndEnterCloseWithOne) {
    for (const bool enter : {false, true}) {
        SCOPED_TRACE(enter ? "Enter" : "Okay");
        bool stillOpen = false;
        DialogDriver driver;
        driver.Then([enter](HWND dialog) {
            if (enter) DialogDriver::PressKey(dialog, VK_RETURN);
            else DialogDriver::Click(dialog, IDOK);
        });
        // This second step is expected not to run, so finished() is not checked here. It is queued
        // so that a box which wrongly stays open gets closed and reported, instead of leaving the
        // test waiting.
        driver.Then(CloseIfOpen(stillOpen));
        EXPECT_EQ(filter->ShowAboutBox(nullptr), 1);
        EXPECT_FALSE(stillOpen);
    }
}

TEST_P(AboutBox, OpensCentredOverItsParentWithoutTheCustomControls) {
    // A visible popup of the system class STATIC, which needs no registration. At 40, 30 with size
    // 600 x 500 its centre is at 340, 280, which is what the box must be centred on.
    HWND parent = CreateWindowExA(0, "STATIC", "parent", WS_POPUP | WS_VISIBLE, 40, 30, 600, 500, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    const int initCalls = CoreProbe::InitCalls(plugin.module());
    RECT box{}, around{};
    HWND owner = nullptr;
    DialogDriver driver;
    // The rectangle and owner are read inside the step because the dialog window no longer exists
    // once ShowAboutBox returns.
    driver.Then([&](HWND dialog) {
        GetWindowRect(dialog, &box);
        owner = GetWindow(dialog, GW_OWNER);
        DialogDriver::Click(dialog, IDOK);
    });
    EXPECT_EQ(filter->ShowAboutBox(parent), 1);
    // Has to come before DestroyWindow, after which the handle has no rectangle to give.
    GetWindowRect(parent, &around);
    DestroyWindow(parent);
    EXPECT_EQ(owner, parent);
    // Halving an odd sum of integer edges drops half a pixel, so the two centres may differ by
    // one.
    EXPECT_NEAR((box.left + box.right) / 2, (around.left + around.right) / 2, 1);
    EXPECT_NEAR((box.top + box.bottom) / 2, (around.top + around.bottom) / 2, 1);
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), initCalls);
}

INT_PTR CALLBACK NoProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
// Deliberately not null: a null owner is valid and means a dialog without one, so it would not
// make the call fail.
const HWND kNoWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0001));

// An owner that is no window: whatever the dialog service answers comes back unchanged.
TEST_P(AboutBox, FailureValueOfTheDialogServiceComesBack) {
    // Asks Windows directly with the same template and the same bad owner, to learn which failure
    // value this system gives. DialogBoxParam reports a bad owner as 0 and other failures as -1,
    // so either is accepted, and the filter must then return the same one.
    const INT_PTR service =
        DialogBoxParamA(plugin.module(), MAKEINTRESOURCEA(GetParam().id), kNoWindow, &NoProcedure, 0);
    EXPECT_TRUE(service == 0 || service == -1) << service;
    EXPECT_EQ(filter->ShowAboutBox(kNoWindow), service);
}

// The last argument names each instance after its library, giving test names such as
// Libraries/AboutBox.EscapeLeavesItOpen/Korvo_Ambient.
INSTANTIATE_TEST_SUITE_P(Libraries, AboutBox, testing::ValuesIn(kAboutBoxes),
                         [](const testing::TestParamInfo<AboutRow>& info) { return LibraryName(info.param.file); });

// Libraries whose settings dialog exists, and how a person changes something in it.
struct SettingsRow {
    const char* file;
    int id;
    int controls;                 // spinners and swatches the open dialog holds
    std::vector<uint8_t> odd;     // a loaded record the dialog shows clamped, or with a group unchecked
    void (*change)(HWND dialog);  // leaves every control different from its state when opened
};

// Types a into a spinner's field, or b if it shows a already (whole or with decimals).
void TypeOther(HWND dialog, int editId, const char* a, const char* b) {
    // With a = "2" and b = "3", a field showing "2" or "2.0" gets "3", and one showing "5" gets
    // "2". Either way the typed value differs from the one shown.
    const std::string shown = DialogDriver::Text(dialog, editId);
    DialogDriver::TypeIntoSpinner(dialog, editId, shown == a || shown == std::string(a) + ".0" ? b : a);
}

// Checks the other button of a pair, or the first when the pair shows neither.
void ClickOther(HWND dialog, int first, int second) {
    DialogDriver::Click(dialog, DialogDriver::Checked(dialog, first) ? second : first);
}

// The control count must match what the row's change function can reach: Ambient has five spinners
// and one swatch, so 6; Crunch three spinners; Outline two spinners and a swatch, so 3; Lossy one
// of each, so 2. Adding a control to a dialog means updating both the count and the function.
const SettingsRow kSettingsDialogs[] = {
    {"Korvo-Ambient.flt", ambient::kSettingsDialog, 6,
     BytesOf(AmbientSettings{ambient::kMagic, 1234, 7, 11.5f, 0.25f, 70000, -3, 99, -0.5f, {4660, 1, 2, 3}}),
     [](HWND dialog) {
         using namespace ambient;
         ClickOther(dialog, kAverage, kHighest);
         ClickOther(dialog, kEntireView, kObjectBuffer);
         ClickOther(dialog, kAdditive, kSubtractive);
         for (const auto& spinner : {kBrightnessSpinner, kFadeSpinner}) TypeOther(dialog, spinner.editId, "2", "3");
         for (const auto& spinner : {kMaterialIdSpinner, kObjectIdSpinner}) TypeOther(dialog, spinner.editId, "2", "3");
         TypeOther(dialog, kOpacitySpinner.editId, "0.3", "0.7");
         // Flipping the top bit of each colour byte always gives another colour: 0x00FF0010
         // becomes 0x007F8090. The high byte stays zero, as a COLORREF needs.
         DialogDriver::PickColour(dialog, kTintSwatch, DialogDriver::SwatchColour(dialog, kTintSwatch) ^ 0x00808080);
     }},
    {"Korvo-Crunch.flt", crunch::kSettingsDialog, 3, BytesOf(CrunchSettings{crunch::kMagic, 0, 500, -9, 7, 8}),
     [](HWND dialog) {
         using namespace crunch;
         ClickOther(dialog, kSmoothedQuads, kRoughQuads);
         ClickOther(dialog, kRgbScan, kIntensityScan);
         for (const auto& spinner : {kBlockWidthSpinner, kBlockHeightSpinner, kThresholdSpinner})
             TypeOther(dialog, spinner.editId, "2", "3");
     }},
    {"Outline.flt", outline::kSettingsDialog, 3,
     BytesOf(OutlineSettings{outline::kMagic, 5, 100000, -2, {0x1234, 0x5678, 0x9ABC, 0xDEF0}}),
     [](HWND dialog) {
         using namespace outline;
         ClickOther(dialog, kObjectChannel, kMaterialChannel);
         for (const auto& spinner : {kObjectIdSpinner, kMaterialIdSpinner}) TypeOther(dialog, spinner.editId, "2", "3");
         DialogDriver::PickColour(dialog, kOutlineSwatch,
                                  DialogDriver::SwatchColour(dialog, kOutlineSwatch) ^ 0x00808080);
     }},
    {"lossy.flt", lossy::kSettingsDialog, 2, BytesOf(LossySettings{lossy::kMagic, 5, lossy::kVertical, {1, 2, 3, 4}}),
     [](HWND dialog) {
         using namespace lossy;
         ClickOther(dialog, kHorizontal, kVertical);
         const int spacing = kSpacingSpinner.editId;
         DialogDriver::TypeIntoSpinner(dialog, spacing, DialogDriver::Text(dialog, spacing) == "7" ? "8" : "7");
         DialogDriver::PickColour(dialog, kFillSwatch, DialogDriver::SwatchColour(dialog, kFillSwatch) ^ 0x00808080);
     }},
};

// Creates no filter itself, unlike the About fixture, because some tests need two from the same
// library and others count initialisations around their first use.
class SettingsDialog : public testing::TestWithParam<SettingsRow> {
protected:
    Plugin plugin{GetParam().file};

    // A record that no dialog would produce: the magic number, then a pattern.
    std::vector<uint8_t> Patterned(ImageFilter& filter) {
        std::vector<uint8_t> block = SaveBlock(filter);
        // Starts at 4 to keep the magic number, then fills with a value that wraps at 256: byte 4
        // is 156 + 116 = 272, stored as 0x10, and byte 5 is 0x2D. The block's length stays the one
        // the filter saved.
        for (size_t i = 4; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0x9C + i * 29);
        return block;
    }

    // Opens the dialog, makes the row's change if asked, and leaves by the button given.
    int Edit(ImageFilter& filter, bool change, int button, int* liveWhileOpen = nullptr) {
        // Returns what ShowSettings returned, 1 for OK and 0 for leaving otherwise. The button may
        // also be VK_ESCAPE, whose value 27 cannot be confused with IDOK (1) or IDCANCEL (2).
        DialogDriver driver;
        driver.Then([&](HWND dialog) {
            // Counted while the dialog is open and before anything is changed; after closing, the
            // controls should be gone.
            if (liveWhileOpen) *liveWhileOpen = CoreProbe::LiveControls();
            if (change) GetParam().change(dialog);
        });
        driver.Then([button](HWND dialog) { DialogDriver::Leave(dialog, button); });
        const int result = filter.ShowSettings(nullptr);
        EXPECT_TRUE(driver.finished());
        return result;
    }
};

TEST_P(SettingsDialog, TemplateIsPresentAndExtended) {
    const DialogTemplate dialog = ReadDialogTemplate(plugin.module(), GetParam().id);
    ASSERT_TRUE(dialog.found);
    EXPECT_TRUE(dialog.extended);
    EXPECT_EQ(dialog.style, kDialogStyle);
    EXPECT_EQ(dialog.exStyle, static_cast<uint32_t>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(dialog.languages, std::vector<LANGID>{kEnglishUK});
    // OK and Cancel stand wherever the library's layout puts them.
    const auto item = [&dialog](int32_t id) -> const DialogItem* {
        for (const DialogItem& control : dialog.items)
            if (control.id == id) return &control;
        return nullptr;
    };
    const DialogItem* ok = item(IDOK);
    const DialogItem* cancel = item(IDCANCEL);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->text, "OK");
    // The low four bits of a button's style hold its type; the bits above carry flags such as
    // WS_TABSTOP, which are not under test here.
    EXPECT_EQ(ok->style & 0xF, static_cast<uint32_t>(BS_DEFPUSHBUTTON));
    EXPECT_EQ(cancel->text, "Cancel");
    EXPECT_EQ(cancel->style & 0xF, static_cast<uint32_t>(BS_PUSHBUTTON));
}

TEST_P(SettingsDialog, InitialisesTheCustomControlsOncePerLibrary) {
    FilterPtr first = plugin.Create();
    FilterPtr second = plugin.Create();
    const int before = CoreProbe::InitCalls(plugin.module());
    // The About box leaves them alone.
    DialogDriver about;
    about.Then([](HWND dialog) { DialogDriver::Click(dialog, IDOK); });
    ASSERT_EQ(first->ShowAboutBox(nullptr), 1);
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), before);

    // The first settings dialog raises the count by one. Opening it again, and opening it for the
    // second filter, must leave the count there, which shows that the initialisation belongs to
    // the library and not to a filter.
    EXPECT_EQ(Edit(*first, false, IDCANCEL), 0);
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), before + 1);
    EXPECT_EQ(Edit(*first, false, IDCANCEL), 0);
    EXPECT_EQ(Edit(*second, true, IDOK), 1);
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), before + 1);
}

TEST_P(SettingsDialog, OkStoresTheChanges) {
    FilterPtr filter = plugin.Create();
    const std::vector<uint8_t> before = SaveBlock(*filter);
    EXPECT_EQ(Edit(*filter, true, IDOK), 1);
    const std::vector<uint8_t> after = SaveBlock(*filter);
    EXPECT_NE(after, before);
    EXPECT_EQ(std::memcmp(after.data(), before.data(), 4), 0) << "the magic number stays";
}

TEST_P(SettingsDialog, CancelAndEscapeLeaveTheBlockByteForByte) {
    FilterPtr filter = plugin.Create();
    // The three records are the filter's defaults, a byte pattern, and values out of range. They
    // are all built before the loop loads any of them. A dialog may show such values clamped, but
    // leaving without OK must not write the clamped values back.
    for (const std::vector<uint8_t>& block : {SaveBlock(*filter), Patterned(*filter), GetParam().odd}) {
        ASSERT_EQ(LoadBlock(*filter, block), 1);
        EXPECT_EQ(Edit(*filter, true, IDCANCEL), 0);
        EXPECT_EQ(SaveBlock(*filter), block);
        EXPECT_EQ(Edit(*filter, true, VK_ESCAPE), 0);
        EXPECT_EQ(SaveBlock(*filter), block);
    }
}

TEST_P(SettingsDialog, NoControlIsHeldOnceClosed) {
    FilterPtr filter = plugin.Create();
    const int before = CoreProbe::LiveControls();
    for (int button : {IDOK, IDCANCEL, VK_ESCAPE}) {
        int whileOpen = 0;
        Edit(*filter, true, button, &whileOpen);
        // While open, the dialog holds exactly its own controls on top of any that existed before,
        // so Ambient gives before + 6; after closing, the count must be back at before.
        EXPECT_EQ(whileOpen, before + GetParam().controls) << button;
        EXPECT_EQ(CoreProbe::LiveControls(), before) << button;
    }
}

TEST_P(SettingsDialog, TwoFiltersEditedOneAfterTheOtherKeepTheirOwnRecords) {
    FilterPtr first = plugin.Create();
    FilterPtr second = plugin.Create();
    ASSERT_EQ(Edit(*first, true, IDOK), 1);
    const std::vector<uint8_t> firstEdited = SaveBlock(*first);
    const std::vector<uint8_t> secondBefore = SaveBlock(*second);

    // The second filter is opened unchanged after the first was edited and stored with OK. Dialog
    // state kept from the first filter would then be written into the second's record, which the
    // comparison below catches.
    ASSERT_EQ(Edit(*second, false, IDOK), 1);
    EXPECT_EQ(SaveBlock(*first), firstEdited);
    const std::vector<uint8_t> secondEdited = SaveBlock(*second);
    EXPECT_NE(secondEdited, firstEdited) << "the second dialog showed the first filter's settings";

    // Each dialog shows its own filter: OK without changes gives back what the last OK stored.
    ASSERT_EQ(Edit(*first, false, IDOK), 1);
    EXPECT_EQ(SaveBlock(*first), firstEdited);
    ASSERT_EQ(Edit(*second, false, IDOK), 1);
    EXPECT_EQ(SaveBlock(*second), secondEdited);
}

TEST_P(SettingsDialog, FailureValueComesBackAndTheRecordStays) {
    FilterPtr filter = plugin.Create();
    const std::vector<uint8_t> block = Patterned(*filter);
    ASSERT_EQ(LoadBlock(*filter, block), 1);
    const int before = CoreProbe::InitCalls(plugin.module());
    // The reference call goes straight to Windows with NoProcedure, so it neither touches the
    // filter nor initialises the library's custom controls.
    const INT_PTR service =
        DialogBoxParamA(plugin.module(), MAKEINTRESOURCEA(GetParam().id), kNoWindow, &NoProcedure, 0);
    EXPECT_EQ(filter->ShowSettings(kNoWindow), service);
    EXPECT_EQ(SaveBlock(*filter), block);
    EXPECT_EQ(CoreProbe::LiveControls(), 0);
    // Initialisation was attempted once and is not tried again.
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), before + 1);
    EXPECT_EQ(Edit(*filter, false, IDCANCEL), 0);
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Libraries, SettingsDialog, testing::ValuesIn(kSettingsDialogs),
                         [](const testing::TestParamInfo<SettingsRow>& info) { return LibraryName(info.param.file); });

// A library built without its dialog resources: both dialogs fail with the dialog service's -1,
// the controls are still initialised once, and the settings stay as they were.
TEST(MissingDialogTemplates, ShowAboutBoxAndShowSettingsGiveMinusOne) {
    Plugin plugin("lossy-without-dialogs.flt");
    FilterPtr filter = plugin.Create();
    const std::vector<uint8_t> block = SaveBlock(*filter);
    const int before = CoreProbe::InitCalls(plugin.module());
    // The owner is null and thus valid, so the failure can only come from the absent template. The
    // About box must also leave the custom controls uninitialised, as the unchanged count shows.
    EXPECT_EQ(filter->ShowAboutBox(nullptr), -1);
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), before);
    EXPECT_EQ(filter->ShowSettings(nullptr), -1);
    // The repeat is there for the count below: two failed openings must still add only one
    // initialisation.
    EXPECT_EQ(filter->ShowSettings(nullptr), -1);
    EXPECT_EQ(SaveBlock(*filter), block);
    EXPECT_EQ(CoreProbe::InitCalls(plugin.module()), before + 1);
}

}  // namespace

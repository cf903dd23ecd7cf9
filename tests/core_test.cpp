// The stand-in core library's controls, used directly as a dialog would use them.
#include "dialog_driver.h"
#include "harness.h"

#include <cmath>

namespace {

// A window holding one of each control, as a settings dialog would.
class Controls : public testing::Test {
protected:
    // The custom window classes have to be registered before CreateWindowExA can find them by
    // name, so InitCustomControls comes first. A failed ASSERT here ends only SetUp; the test body
    // is then skipped, but TearDown still runs.
    void SetUp() override {
        InitCustomControls(GetModuleHandleA(nullptr));
        parent = CreateWindowExA(0, "STATIC", "controls", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        edit = Child(CUSTEDIT_CLASS, 10, 10, 60, 20);
        spinnerWindow = Child(SPINNER_CLASS, 72, 10, 16, 20);
        swatchWindow = Child(COLORSWATCH_CLASS, 10, 40, 60, 30);
        other = Child("EDIT", 10, 80, 60, 20);
        ASSERT_TRUE(edit && spinnerWindow && swatchWindow && other);
        // The baseline is taken while the windows exist but before any interface is fetched.
        // TearDown expects the same number after the windows are gone, so a window alone must add
        // nothing to the count.
        live = CoreProbe::LiveControls();
    }
    // Releases whatever the members still hold, so a test that releases one early has to null or
    // replace the member, or it would be released twice. The count is compared last, once both
    // interfaces and windows are gone.
    void TearDown() override {
        if (spinner) ReleaseISpinner(spinner);
        if (swatch) ReleaseIColorSwatch(swatch);
        DestroyWindow(parent);
        EXPECT_EQ(CoreProbe::LiveControls(), live);
    }

    HWND Child(const char* windowClass, int x, int y, int width, int height) {
        return CreateWindowExA(0, windowClass, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, width, height, parent,
                               nullptr, nullptr, nullptr);
    }

    // A spinner on the edit field, set up in the order the dialogs use.
    ISpinnerControl& Spinner(int editType, int low, int high) {
        // Each call fetches a fresh reference and overwrites the member, so a test that calls this
        // again must release the earlier one first.
        spinner = GetISpinner(spinnerWindow);
        // ASSERT_NE would not compile here, since the fatal macros need a function that returns
        // void.
        EXPECT_NE(spinner, nullptr);
        spinner->AttachToEdit(edit, editType);
        spinner->SetRange(low, high, 0);
        return *spinner;
    }

    std::string Shown() const {
        char text[64] = "";
        GetWindowTextA(edit, text, sizeof text);
        return text;
    }

    // Lets the window's timers and paint messages run for a while.
    static void Pump(DWORD milliseconds) {
        // Unsigned subtraction gives the right elapsed time even if the tick count wraps round
        // between the two readings.
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < milliseconds) {
            MSG message;
            // Empties the queue on each pass. Timer and paint messages reach the windows only
            // through this loop, so a test that waits with a plain sleep would see no repeats.
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            Sleep(5);
        }
    }

    HWND parent = nullptr, edit = nullptr, spinnerWindow = nullptr, swatchWindow = nullptr, other = nullptr;
    ISpinnerControl* spinner = nullptr;
    IColorSwatch* swatch = nullptr;
    int live = 0;
};

TEST_F(Controls, ClassesAreGlobalAndInitialisationIsCountedPerModule) {
    HMODULE self = GetModuleHandleA(nullptr);
    // SetUp has already initialised this module, and so have earlier tests, so only the growth by
    // one can be checked, not an absolute number.
    const int before = CoreProbe::InitCalls(self);
    InitCustomControls(self);
    EXPECT_EQ(CoreProbe::InitCalls(self), before + 1);
    // A handle that was never passed to InitCustomControls reads as zero: calls are counted for
    // each module apart.
    EXPECT_EQ(CoreProbe::InitCalls(reinterpret_cast<HINSTANCE>(0x1000)), 0);
    WNDCLASSEXA info{};
    info.cbSize = sizeof info;
    for (const char* name : {CUSTEDIT_CLASS, SPINNER_CLASS, COLORSWATCH_CLASS}) {
        // Any module finds them: the plug-ins' dialogs are loaded from their own instances.
        EXPECT_TRUE(GetClassInfoExA(nullptr, name, &info) || GetClassInfoExA(self, name, &info)) << name;
        EXPECT_TRUE(info.style & CS_GLOBALCLASS) << name;
    }
}

// The limits apply in both directions of the set-up. With 15 set first, SetRange(2, 10) pulls the
// value down to 10; with the range set first, SetIntValue(15) is cut to 10 at once.
TEST_F(Controls, ValueIsClampedWhetherSetBeforeOrAfterTheRange) {
    struct Case {
        bool beforeRange;
        int value;
        int low, high;
        int expected;
        const char* shown;
    };
    const Case cases[] = {
        {true, 15, 2, 10, 10, "10"},
        {true, -3, 2, 10, 2, "2"},
        {false, 15, 2, 10, 10, "10"},
        {false, 1, 2, 10, 2, "2"},
        {false, 7, 2, 10, 7, "7"},
        {true, INT32_MIN, 0, 255, 0, "0"},
        {false, INT32_MAX, 0, 255, 255, "255"},
        {false, 5, 10, 2, 5, "5"} /* limits given high first */,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.low << ".." << c.high);
        ISpinnerControl* s = GetISpinner(spinnerWindow);
        s->AttachToEdit(edit, 0);
        // The same windows serve all the cases, so the range is opened fully first. Otherwise the
        // limits left by the previous case could clamp this value before its own range is set.
        s->SetRange(INT32_MIN, INT32_MAX, 0);
        if (c.beforeRange) s->SetIntValue(c.value, 0);
        s->SetRange(c.low, c.high, 0);
        if (!c.beforeRange) s->SetIntValue(c.value, 0);
        EXPECT_EQ(s->IntValue(), c.expected);
        EXPECT_EQ(s->FloatValue(), static_cast<float>(c.expected));
        EXPECT_EQ(Shown(), c.shown);
        // The reference lives in a local, not in the fixture's member, so it is released here and
        // TearDown has nothing to do for it.
        ReleaseISpinner(s);
    }
}

// Types 0 and 3 hold integers and cut 3.75 to 3, while 1 and 4 keep the fraction. A whole number
// in a decimal field still shows its point, as in 2.0.
TEST_F(Controls, EditTypesShowIntegersOrDecimals) {
    const struct {
        int editType;
        float value;
        const char* shown;
        float expected;
    } cases[] = {
        {0, 3.75f, "3", 3.0f},     {3, 3.75f, "3", 3.0f},  {1, 3.75f, "3.75", 3.75f},
        {4, 3.75f, "3.75", 3.75f}, {1, 2.0f, "2.0", 2.0f}, {1, -0.5f, "-0.5", -0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editType);
        ISpinnerControl& s = Spinner(c.editType, -10, 10);
        s.SetFloatValue(c.value, 0);
        EXPECT_EQ(Shown(), c.shown);
        EXPECT_FLOAT_EQ(s.FloatValue(), c.expected);
        // The integer reading cuts towards zero, so the decimal value -0.5 reads as 0, not -1.
        EXPECT_EQ(s.IntValue(), static_cast<int>(c.expected));
        ReleaseISpinner(spinner);
        // Nulled so that TearDown does not release it a second time after the last case.
        spinner = nullptr;
    }
}

TEST_F(Controls, DecimalValuesKeepTheirRangeAndNaNFallsToTheLowEnd) {
    ISpinnerControl& s = Spinner(1, 0, 5);
    s.SetFloatValue(7.5f, 0);
    EXPECT_FLOAT_EQ(s.FloatValue(), 5.0f);
    s.SetFloatValue(-1e30f, 0);
    EXPECT_FLOAT_EQ(s.FloatValue(), 0.0f);
    // NaN compares false with both limits, so a plain pair of comparisons would let it through.
    // The control has to turn it into the low end, 0.
    s.SetFloatValue(std::nanf(""), 0);
    EXPECT_FLOAT_EQ(s.FloatValue(), 0.0f);
    s.SetFloatValue(INFINITY, 0);
    EXPECT_FLOAT_EQ(s.FloatValue(), 5.0f);
    EXPECT_EQ(s.IntValue(), 5);
}

TEST_F(Controls, TypedNumberIsTakenOnEnterOrFocusLossClampedAndNonsenseRestored) {
    struct Case {
        const char* typed;
        int expected;  // the value was 4 before
    };
    // Surrounding spaces and exponents are accepted, fractions are cut and trailing characters
    // spoil the whole entry. 1e999 overflows a double to infinity and is refused, but the row of
    // twenty nines is still finite, so it is clamped to 10.
    const Case cases[] = {
        {"7", 7},    {"  9 ", 9}, {"42", 10}, {"-3", 2},    {"6.9", 6},
        {"1e1", 10}, {"+5", 5},   {"abc", 4}, {"", 4},      {"7x", 4},
        {"0x8", 4},  {"inf", 4},  {"nan", 4}, {"1e999", 4}, {"99999999999999999999", 10},
    };
    for (const bool byFocus : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << '"' << c.typed << '"' << (byFocus ? " focus loss" : " Enter"));
            ISpinnerControl& s = Spinner(0, 2, 10);
            // No accepted entry in the table ends at 4, so finding 4 afterwards can only mean the
            // entry was refused.
            s.SetIntValue(4, 0);
            if (byFocus) {
                // The edit needs the focus first, or moving it to the other field would cause no
                // focus loss and the text would never be taken.
                SetFocus(edit);
                SetWindowTextA(edit, c.typed);
                SetFocus(other);
            } else {
                CoreProbe::TypeAndEnter(edit, c.typed);
            }
            EXPECT_EQ(s.IntValue(), c.expected);
            EXPECT_EQ(Shown(), std::to_string(c.expected));
            ReleaseISpinner(spinner);
            spinner = nullptr;
        }
    }
}

TEST_F(Controls, TypedDecimalIsTakenAsItStands) {
    ISpinnerControl& s = Spinner(1, 0, 3);
    CoreProbe::TypeAndEnter(edit, "1.25");
    EXPECT_FLOAT_EQ(s.FloatValue(), 1.25f);
    EXPECT_EQ(Shown(), "1.25");
    // The valid beginning 2.5 must not be taken on its own; the entry is refused whole and 1.25
    // comes back into the field.
    CoreProbe::TypeAndEnter(edit, "2.5.1");
    EXPECT_FLOAT_EQ(s.FloatValue(), 1.25f);
    EXPECT_EQ(Shown(), "1.25");
}

TEST_F(Controls, ArrowsStepByOneOrByTheStepAndStopAtTheEnds) {
    ISpinnerControl& whole = Spinner(0, 2, 10);
    whole.SetIntValue(8, 0);
    whole.SetStep(0.1f);  // integer spinners ignore it
    CoreProbe::ClickSpinner(spinnerWindow, +1);
    EXPECT_EQ(whole.IntValue(), 9);
    // From 9, the first click reaches 10 and the other two are absorbed. The click down afterwards
    // gives 9, which shows that presses past the end are not saved up.
    for (int i = 0; i < 3; ++i) CoreProbe::ClickSpinner(spinnerWindow, +1);
    EXPECT_EQ(whole.IntValue(), 10);
    EXPECT_EQ(Shown(), "10");
    CoreProbe::ClickSpinner(spinnerWindow, -1);
    EXPECT_EQ(whole.IntValue(), 9);
    ReleaseISpinner(spinner);

    ISpinnerControl& decimal = Spinner(1, 0, 1);
    decimal.SetFloatValue(0.5f, 0);
    decimal.SetStep(0.1f);
    CoreProbe::ClickSpinner(spinnerWindow, +1);
    EXPECT_NEAR(decimal.FloatValue(), 0.6f, 1e-6);
    EXPECT_EQ(Shown(), "0.6");
    // Six steps of 0.1 down from about 0.6 must land on zero. EXPECT_FLOAT_EQ allows next to no
    // error around zero, so no rounding remainder may be left.
    for (int i = 0; i < 6; ++i) CoreProbe::ClickSpinner(spinnerWindow, -1);
    EXPECT_FLOAT_EQ(decimal.FloatValue(), 0.0f);
    // A step that is no step is refused.
    decimal.SetStep(-1.0f);
    decimal.SetStep(0.0f);
    CoreProbe::ClickSpinner(spinnerWindow, +1);
    // The earlier step of 0.1 is still in force after both refusals, so one click leads from 0 to
    // 0.1.
    EXPECT_NEAR(decimal.FloatValue(), 0.1f, 1e-6);
}

// The click first takes up the waiting text and then steps, 6 to 7. Stepping from the stored 3
// would give 4 and lose what was typed.
TEST_F(Controls, TextTypedButNotEnteredCountsBeforeAClick) {
    ISpinnerControl& s = Spinner(0, 2, 10);
    s.SetIntValue(3, 0);
    SetWindowTextA(edit, "6");
    CoreProbe::ClickSpinner(spinnerWindow, +1);
    EXPECT_EQ(s.IntValue(), 7);
}

TEST_F(Controls, HoldingAnArrowRepeatsUntilReleased) {
    ISpinnerControl& s = Spinner(0, 0, 1000);
    s.SetIntValue(0, 0);
    RECT client;
    GetClientRect(spinnerWindow, &client);
    // One pixel below the top edge, which lies in the up arrow.
    const LPARAM top = MAKELPARAM(client.right / 2, 1);
    SendMessageA(spinnerWindow, WM_LBUTTONDOWN, MK_LBUTTON, top);
    // The press itself steps once, before any timer has run; the repeats come only while messages
    // are pumped.
    EXPECT_EQ(s.IntValue(), 1);
    Pump(1200);
    SendMessageA(spinnerWindow, WM_LBUTTONUP, 0, top);
    const int held = s.IntValue();
    // A loose bound, because timer rates vary between machines. The range up to 1000 leaves room,
    // so the value does not stop merely by reaching the end.
    EXPECT_GT(held, 3);
    Pump(300);
    EXPECT_EQ(s.IntValue(), held);
}

TEST_F(Controls, InterfacesAreCountedAndOutliveTheirWindows) {
    // Asking for the wrong kind of control, or for no window, gives null and leaves the live count
    // alone, as the check below confirms.
    EXPECT_EQ(GetISpinner(swatchWindow), nullptr);
    EXPECT_EQ(GetISpinner(nullptr), nullptr);
    EXPECT_EQ(GetIColorSwatch(spinnerWindow, 0, "x"), nullptr);
    ReleaseISpinner(nullptr);
    ReleaseIColorSwatch(nullptr);
    EXPECT_EQ(CoreProbe::LiveControls(), live);

    ISpinnerControl& s = Spinner(0, 0, 9);
    s.SetIntValue(6, 0);
    swatch = GetIColorSwatch(swatchWindow, RGB(1, 2, 3), "Pick");
    EXPECT_EQ(CoreProbe::LiveControls(), live + 2);
    ISpinnerControl* again = GetISpinner(spinnerWindow);
    // The same pointer comes back, yet the count rises by one: references are counted, not
    // controls, so each Get needs its own Release.
    EXPECT_EQ(again, spinner);
    EXPECT_EQ(CoreProbe::LiveControls(), live + 3);
    ReleaseISpinner(again);

    DestroyWindow(edit);
    DestroyWindow(spinnerWindow);
    DestroyWindow(swatchWindow);
    // The value and the range live in the interface, not in the window: 6 can still be read, and
    // 12 is still clamped to 9 after all three windows are gone.
    EXPECT_EQ(s.IntValue(), 6);
    s.SetIntValue(12, 0);
    EXPECT_EQ(s.IntValue(), 9);
    EXPECT_EQ(swatch->CurrentColor(), RGB(1, 2, 3));
    EXPECT_EQ(CoreProbe::LiveControls(), live + 2);
}

TEST_F(Controls, SwatchShowsItsColourAndTakesAPickedOne) {
    swatch = GetIColorSwatch(swatchWindow, RGB(200, 100, 50), "Select Fill Colour...");
    ASSERT_NE(swatch, nullptr);
    EXPECT_EQ(swatch->CurrentColor(), RGB(200, 100, 50));
    // Forces the paint now. Nothing pumps messages in this test, so GetPixel could otherwise read
    // the window before the colour is drawn.
    UpdateWindow(swatchWindow);
    RECT client;
    GetClientRect(swatchWindow, &client);
    HDC dc = GetDC(swatchWindow);
    EXPECT_EQ(GetPixel(dc, client.right / 2, client.bottom / 2), RGB(200, 100, 50));
    ReleaseDC(swatchWindow, dc);

    EXPECT_TRUE(CoreProbe::PickSwatchColour(swatchWindow, RGB(255, 128, 0)));
    EXPECT_EQ(swatch->CurrentColor(), RGB(255, 128, 0));
    EXPECT_EQ(CoreProbe::SwatchColour(swatchWindow), RGB(255, 128, 0));
    EXPECT_FALSE(CoreProbe::PickSwatchColour(edit, 0));
    // Only the colour travels: the high byte of a COLORREF is no part of it.
    swatch = (ReleaseIColorSwatch(swatch), GetIColorSwatch(swatchWindow, 0x02123456, "x"));
    EXPECT_EQ(swatch->CurrentColor(), 0x00123456u);
}

// The click opens the system colour dialog with the swatch's title; OK there changes the colour.
TEST_F(Controls, ClickOpensTheColourDialogWithTheTitle) {
    swatch = GetIColorSwatch(swatchWindow, RGB(10, 20, 30), "Select Fill Colour...");
    constexpr int kRed = 706, kGreen = 707, kBlue = 708;  // the colour dialog's value fields
    // Cancel runs first, while the swatch still has its original colour. With OK first, the
    // cancelled round would start from the picked colour and its expectation would fail.
    for (const bool ok : {false, true}) {
        std::string title;
        DialogDriver driver;
        // Both steps are queued before the click, because the colour dialog is modal and the click
        // does not return until it closes. The first step reads the title and fills in the colour,
        // the second presses the button.
        driver.Then([&](HWND dialog) {
            char text[128] = "";
            GetWindowTextA(dialog, text, sizeof text);
            title = text;
            SetDlgItemInt(dialog, kRed, 255, FALSE);
            SetDlgItemInt(dialog, kGreen, 128, FALSE);
            SetDlgItemInt(dialog, kBlue, 0, FALSE);
        });
        driver.Then([ok](HWND dialog) { DialogDriver::Click(dialog, ok ? IDOK : IDCANCEL); });
        SendMessageA(swatchWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        SendMessageA(swatchWindow, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(title, "Select Fill Colour...");
        EXPECT_EQ(swatch->CurrentColor(), ok ? RGB(255, 128, 0) : RGB(10, 20, 30)) << ok;
    }
}

}  // namespace

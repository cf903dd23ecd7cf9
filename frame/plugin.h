// The frame every filter library is built on: exports, descriptor, settings protocol, dialog routing.
// A library supplies its constants (kLibrary), its descriptor (LibraryDescriptor) and its filter class.
#pragma once

#include "host_controls.h"
#include "host_image.h"
#include "settings_types.h"

#include <cstring>
#include <new>

// One library's row of constants. Texts are static; the host never frees them.
struct LibraryConstants {
    const char* description;  // LibDescription
    const char* displayName;
    const char* categoryText;
    ClassIdentifier classId;
    const char* longDescription;
    uint32_t magic;  // first word of the settings record
    int aboutDialogId;
    int settingsDialogId;
};

constexpr unsigned long kLibraryVersion = 0x07D00500;
constexpr unsigned long kFilterCapabilities = 6;
extern const char* const kAuthorText;
extern const char* const kCopyrightText;

// Defined once by each library.
extern const LibraryConstants kLibrary;
extern ClassDescriptor& LibraryDescriptor;

// Module state, one copy per library, zero at load.
extern HINSTANCE LibraryInstance;    // set by DllMain; both dialogs load from it
extern int32_t ControlsInitialised;  // set at the first ShowSettings, never reset
// The filter whose settings dialog is open: the dialog procedure is a plain function that the dialog
// service calls, so it finds its filter here (set at WM_INITDIALOG, cleared at WM_NCDESTROY). With the
// controls in OpenControls it is why a library shows one settings dialog at a time.
extern ImageFilter* DialogFilter;

// Modal dialogs from LibraryInstance; both return the dialog's result or the dialog service's -1.
int RunAboutBox(HWND parent);
int RunSettingsDialog(HWND parent, ImageFilter* filter, DLGPROC procedure);

// The open settings dialog's controls: one set per library, as there is one dialog at a time (see
// DialogFilter). The library's MakeControls fills the slots it needs; WM_DESTROY gives back every held
// control, the spinners in slot order, then the swatch, and leaves all slots null.
struct DialogControls {
    ISpinnerControl* spinners[5] = {};
    IColorSwatch* swatch = nullptr;
    void Release();
};
extern DialogControls OpenControls;

// Steps of the settings dialog skeleton. WM_INITDIALOG: centred over the parent, arrow cursor.
void BeginSettingsDialog(HWND dialog);
// A spinner on its control, attached to its edit field, ranged, then valued; null when the control is missing.
ISpinnerControl* MakeIntSpinner(HWND dialog, const IntSpinner& spinner, int value);
// The same for a decimal value, then stepped.
ISpinnerControl* MakeFloatSpinner(HWND dialog, const FloatSpinner& spinner, float value);
// A swatch showing the high bytes of a stored colour.
IColorSwatch* MakeSwatch(HWND dialog, int swatchId, const BMM_Color_64& colour, const char* title);
// At OK: red, green and blue from the swatch by ChannelFromComponent; alpha stays.
void StoreSwatchColour(IColorSwatch* swatch, BMM_Color_64& colour);
// Whether a radio button is checked. Any state but BST_UNCHECKED counts: a radio button holds only
// unchecked and checked (the button control takes a set BST_INDETERMINATE as checked), so this is
// the same answer as a test for BST_CHECKED.
bool IsChecked(HWND dialog, int id);

// Sends one progress report and the abort query after it; true when the host asks to abort.
inline bool ReportProgress(HWND window, WPARAM done, LPARAM total, int32_t& abortFlag) {
    SendMessageA(window, PROGRESS_MESSAGE, done, total);
    SendMessageA(window, ABORT_QUERY_MESSAGE, 0, reinterpret_cast<LPARAM>(&abortFlag));
    return abortFlag != 0;
}

// Width and height of a bitmap; both 0 without a pixel store.
struct FrameSize {
    int width = 0;
    int height = 0;
};
inline FrameSize SizeOf(const Bitmap* bitmap) {
    const PixelStore* store = bitmap->Store();
    if (!store) return {};
    return {store->Description().Width(), store->Description().Height()};
}

// The filter operations that are the same in every library. Derived supplies Process (and
// ChannelsRequired where it has its own) and the two parts of its settings dialog that are its own:
//   void MakeControls(HWND dialog, DialogControls& controls);        at WM_INITDIALOG, from the record
//   void ReadControls(HWND dialog, const DialogControls& controls);  at OK, into the record
// Settings is its stored record, Defaults the record of a new filter.
template <class Derived, class Settings, const Settings& Defaults>
class FrameFilter : public ImageFilter {
public:
    FrameFilter() { settings = Defaults; }

    const char* LongDescription() override { return kLibrary.longDescription; }
    const char* AuthorText() override { return kAuthorText; }
    const char* CopyrightText() override { return kCopyrightText; }
    unsigned int FilterVersion() override { return kLibraryVersion; }
    unsigned long Capabilities() override { return kFilterCapabilities; }
    int ShowAboutBox(HWND parent) override { return RunAboutBox(parent); }
    int ShowSettings(HWND parent) override { return RunSettingsDialog(parent, this, &SettingsDialogProc); }

    unsigned long SettingsSize() override { return sizeof(Settings); }

    // Takes a record whole when its first word is this filter's magic number; no field is range-checked.
    int LoadSettings(void* block) override {
        if (!block) return 0;
        uint32_t magic;
        std::memcpy(&magic, block, sizeof magic);
        if (magic != kLibrary.magic) return 0;
        std::memcpy(&settings, block, sizeof settings);
        return 1;
    }

    int SaveSettings(void* block) override {
        if (!block) return 0;
        std::memcpy(block, &settings, sizeof settings);
        return 1;
    }

protected:
    Settings settings;

private:
    // Every WM_INITDIALOG names the filter; before the first one there is none to answer.
    static INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) DialogFilter = reinterpret_cast<ImageFilter*>(lParam);
        if (!DialogFilter) return FALSE;
        Derived& filter = *static_cast<Derived*>(DialogFilter);
        const INT_PTR result = filter.HandleSettingsMessage(dialog, message, wParam, lParam);
        if (message == WM_NCDESTROY) DialogFilter = nullptr;
        return result;
    }

    // The skeleton of every settings dialog: OK stores what the controls show and ends with 1, Cancel
    // (and Escape) end with 0 and store nothing; every other command is answered.
    INT_PTR HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
        switch (message) {
            case WM_INITDIALOG:
                BeginSettingsDialog(dialog);
                static_cast<Derived*>(this)->MakeControls(dialog, OpenControls);
                return TRUE;
            case WM_COMMAND:
                switch (LOWORD(wParam)) {
                    case IDOK:
                        static_cast<Derived*>(this)->ReadControls(dialog, OpenControls);
                        EndDialog(dialog, 1);
                        return TRUE;
                    case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                    default: return TRUE;
                }
            case WM_DESTROY: OpenControls.Release(); return FALSE;
            default: return FALSE;
        }
    }
};

// The one class descriptor of a library.
template <class Filter>
class FrameDescriptor : public ClassDescriptor {
public:
    int IsAvailable() override { return 1; }
    ImageFilter* CreateFilter(int32_t) override { return new (std::nothrow) Filter; }
    const char* DisplayName() override { return kLibrary.displayName; }
    uint32_t SuperClass() override { return FILTER_SUPER_CLASS_ID; }
    ClassIdentifier Identifier() override { return kLibrary.classId; }
    const char* CategoryText() override { return kLibrary.categoryText; }
};

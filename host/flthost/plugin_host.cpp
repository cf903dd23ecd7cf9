/*
 * Loads a filter library, makes filter objects from its class 0, and owns the window the filter
 * reports to while it runs. Load has to succeed before Create, which uses the descriptor Load
 * found. The window procedure finds its ProgressWindow through the window's user data and hands it
 * progress messages and abort queries. A Ctrl-C merely raises a shared counter; the filter learns
 * of it when it next asks whether to abort. BeginFrame and EndFrame bracket one frame's bar, while
 * the query count and the aborted state run on across frames.
 */
#include "plugin_host.h"

#include <algorithm>

namespace {

std::string ErrorText(DWORD code) {
    char text[256] = "";
    // No arguments are passed, so inserts such as %1 in a system text must be left alone. On
    // failure the length is 0 and the fallback text below is used.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    std::string message(text, length);
    // System texts end in a full stop and a line break, which would split the message: code 5,
    // "Access is denied.\r\n", becomes "Access is denied (5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "Windows error";
    return message + " (" + std::to_string(code) + ")";
}

// Raised on the thread Windows starts for console events and read on others, hence volatile and
// the interlocked increment.
volatile LONG InterruptCount = 0;

// TRUE ends the handling, so the program runs on; FALSE passes the event to the next handler, by
// default the one that ends the process.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // A second Ctrl-C, for a filter that never asks, ends the program the usual way.
    return InterlockedIncrement(&InterruptCount) == 1;
}

const char* const kWindowClass = "KorvoFlthostProgress";

}  // namespace

// Filters from Create run code inside the library, so they must be destroyed before this object.
LoadedPlugin::~LoadedPlugin() {
    if (module_) FreeLibrary(module_);
}

bool LoadedPlugin::Load(const std::string& path, std::string& error) {
    path_ = path;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "no such file";
        return false;
    }
    // No "cannot load" message boxes: the fault goes to stderr.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module_ = LoadLibraryA(path.c_str());
    // Taken before SetErrorMode, which could overwrite the thread's last error.
    const DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (!module_) {
        error = "cannot load the library: " + ErrorText(code);
        return false;
    }
    auto libDescription = LookupExport<LibDescriptionFn>(module_, "LibDescription");
    auto libNumberClasses = LookupExport<LibNumberClassesFn>(module_, "LibNumberClasses");
    auto libClassDesc = LookupExport<LibClassDescFn>(module_, "LibClassDesc");
    auto libVersion = LookupExport<LibVersionFn>(module_, "LibVersion");
    // From here on a failed check leaves module_ set, and the destructor frees the library.
    if (!libDescription || !libNumberClasses || !libClassDesc || !libVersion) {
        error = "not a filter plug-in (it lacks the LibDescription, LibNumberClasses, LibClassDesc and LibVersion exports)";
        return false;
    }
    description = libDescription();
    numberOfClasses = libNumberClasses();
    libraryVersion = libVersion();
    // Checked first, because class 0 is asked for next and must exist.
    if (numberOfClasses < 1) {
        error = "the library reports no filter class";
        return false;
    }
    descriptor = libClassDesc(0);
    if (!descriptor) {
        error = "the library gives no class descriptor";
        return false;
    }
    if (descriptor->SuperClass() != FILTER_SUPER_CLASS_ID) {
        error = "its class is not an image filter (super class " + std::to_string(descriptor->SuperClass()) + ")";
        return false;
    }
    if (!descriptor->IsAvailable()) {
        error = "its filter class says it is not available";
        return false;
    }
    return true;
}

const char* LoadedPlugin::DisplayName() const {
    const char* name = descriptor ? descriptor->DisplayName() : nullptr;
    return name && *name ? name : "the filter";
}

// The descriptor must be set, so call this after a successful Load.
FilterPtr LoadedPlugin::Create(std::string& error) const {
    FilterPtr filter(descriptor->CreateFilter(0));
    if (!filter) error = std::string(DisplayName()) + " made no filter object (out of memory?)";
    return filter;
}

std::vector<uint8_t> SaveBlock(ImageFilter& filter) {
    // At least the magic word, so that a filter never reads or writes past what it was given.
    std::vector<uint8_t> block(std::max<unsigned long>(filter.SettingsSize(), 4));
    filter.SaveSettings(block.data());
    // The result has the size the filter reports, not the buffer's: a filter reporting 2 is given
    // 4 bytes to write in and 2 are returned.
    block.resize(filter.SettingsSize());
    return block;
}

std::string ChannelNames(unsigned long mask) {
    std::string names;
    auto add = [&names](const std::string& name) {
        if (!names.empty()) names.append(", ");
        names.append(name);
    };
    if (mask & CHANNEL_OBJECT_ID) add("object id");
    if (mask & CHANNEL_MATERIAL_ID) add("material effects id");
    // Bits without a name here are reported together as one decimal number, so no requested
    // channel goes unmentioned.
    const unsigned long others = mask & ~static_cast<unsigned long>(CHANNEL_OBJECT_ID | CHANNEL_MATERIAL_ID);
    if (others) add("others (mask " + std::to_string(others) + ")");
    return names.empty() ? "none" : names;
}

// ---- progress window

ProgressWindow::ProgressWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    window_ = CreateWindowExA(0, kWindowClass, "flthost progress", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    // Set after creation, so messages sent while the window is being made find no object and get
    // default handling.
    if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ProgressWindow::~ProgressWindow() {
    // Windows lets only the creating thread destroy a window, so this object must end on the
    // thread that made it.
    if (window_) DestroyWindow(window_);
}

void ProgressWindow::CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
bool ProgressWindow::Interrupted() { return InterruptCount > 0; }

// Runs on the thread that created the window, even for messages sent from another thread, so the
// members it changes need no lock.
LRESULT CALLBACK ProgressWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self && message == PROGRESS_MESSAGE) {
        self->OnProgress(wParam, lParam);
        return 0;
    }
    if (self && message == ABORT_QUERY_MESSAGE) {
        self->OnAbortQuery(lParam);
        return 0;
    }
    // Logs the window-private and application ranges, WM_USER to 0xBFFF; system messages and
    // registered ones stay out of the log.
    if (self && self->log_ && message >= WM_USER && message < 0xC000)
        std::fprintf(self->log_, "message %u %lld %lld\n", message, static_cast<long long>(wParam),
                     static_cast<long long>(lParam));
    return DefWindowProcA(window, message, wParam, lParam);
}

void ProgressWindow::BeginFrame(const std::string& label) {
    label_ = label;
    haveProgress_ = false;
    // With no last text, the new frame's first bar cannot be taken for an unchanged one.
    lastBar_.clear();
}

void ProgressWindow::EndFrame() {
    ClearBar();
    if (log_) std::fflush(log_);
}

void ProgressWindow::OnProgress(WPARAM done, LPARAM total) {
    if (log_)
        std::fprintf(log_, "progress %llu %lld\n", static_cast<unsigned long long>(done), static_cast<long long>(total));
    done_ = static_cast<int64_t>(done);
    total_ = static_cast<int64_t>(total);
    haveProgress_ = true;
    Draw(false);
}

void ProgressWindow::OnAbortQuery(LPARAM flag) {
    // Counted before the test, so numbering starts at 1: with abortAt_ at 3, queries 1 and 2 carry
    // on, the third and later ones abort. 0 plans no abort.
    ++queries_;
    if (log_) std::fputs("abort\n", log_);
    const bool abort = Interrupted() || (abortAt_ != 0 && queries_ >= abortAt_);
    // Answering "carry on" leaves the flag alone: only the filter clears it.
    if (abort && flag) {
        *reinterpret_cast<int32_t*>(flag) = 1;
        // Recorded only when the answer could be delivered; a query without a flag address leaves
        // it unset.
        aborted_ = true;
    }
}

// Redrawn only when the text changes, and at most about eight times a second.
void ProgressWindow::Draw(bool force) {
    if (!drawBar_) return;
    const uint64_t now = GetTickCount64();
    // The time limit holds only while a bar is on screen, so a frame's first bar appears at once.
    // An update skipped here is not drawn later.
    if (!force && barShown_ && now - lastDraw_ < 125) return;
    constexpr int kWidth = 30;
    std::string bar = label_;
    bar.append(" [");
    if (total_ > 0) {
        // Clamped so that a position outside the range cannot give a negative fill or repeat
        // count: 45 of 90 gives 0.5, 15 marks, 15 dots and 50%; 100 of 90 gives a full bar.
        const double fraction = std::clamp(static_cast<double>(done_) / static_cast<double>(total_), 0.0, 1.0);
        const int filled = static_cast<int>(fraction * kWidth);
        bar.append(filled, '#').append(kWidth - filled, '.').append("] ");
        bar.append(std::to_string(static_cast<int>(fraction * 100))).append("%");
    } else {
        // A total of 0 (a frame of one row, say) has no fraction: show the position alone.
        bar.append(kWidth, '#').append("] at ").append(std::to_string(done_));
    }
    if (bar == lastBar_ && !force) return;
    std::fprintf(stderr, "\r%s", bar.c_str());
    std::fflush(stderr);
    lastBar_ = bar;
    barShown_ = true;
    lastDraw_ = now;
}

// lastBar_ gives the width to blank, so EndFrame must come before the next BeginFrame, which
// empties it.
void ProgressWindow::ClearBar() {
    if (!barShown_) return;
    std::fprintf(stderr, "\r%s\r", std::string(lastBar_.size(), ' ').c_str());
    std::fflush(stderr);
    barShown_ = false;
}

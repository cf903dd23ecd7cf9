#include "harness.h"

#include <cstring>

std::string BinaryDir() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    const size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

bool StartProcess(char* commandLine, STARTUPINFOA& startup, PROCESS_INFORMATION& process) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
            return true;
        Sleep(200);
    }
    return false;
}

Plugin::Plugin(const std::string& fileName) {
    module_ = LoadLibraryA((BinaryDir() + "\\" + fileName).c_str());
    if (!module_) {
        ADD_FAILURE() << "cannot load " << fileName << " (error " << GetLastError() << ")";
        return;
    }
    description = LookupExport<LibDescriptionFn>(module_, "LibDescription");
    numberClasses = LookupExport<LibNumberClassesFn>(module_, "LibNumberClasses");
    classDesc = LookupExport<LibClassDescFn>(module_, "LibClassDesc");
    version = LookupExport<LibVersionFn>(module_, "LibVersion");
}

Plugin::~Plugin() {
    if (module_) FreeLibrary(module_);
}

std::vector<uint8_t> SaveBlock(ImageFilter& filter) {
    std::vector<uint8_t> block(filter.SettingsSize());
    EXPECT_EQ(filter.SaveSettings(block.data()), 1);
    return block;
}

int LoadBlock(ImageFilter& filter, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> copy = block;
    return filter.LoadSettings(copy.data());
}

Message Progress(WPARAM done, LPARAM total) { return {PROGRESS_MESSAGE, done, total}; }
Message AbortQuery() { return {ABORT_QUERY_MESSAGE, 0, 0}; }

std::ostream& operator<<(std::ostream& out, const Message& message) {
    if (message.id == PROGRESS_MESSAGE)
        return out << "progress(" << message.wParam << ", " << message.lParam << ")";
    if (message.id == ABORT_QUERY_MESSAGE) return out << "abort-query(" << message.wParam << ")";
    return out << "message " << message.id;
}

std::vector<Message> ProgressPairs(const std::vector<std::pair<WPARAM, LPARAM>>& reports) {
    std::vector<Message> messages;
    for (const auto& [done, total] : reports) {
        messages.push_back(Progress(done, total));
        messages.push_back(AbortQuery());
    }
    return messages;
}

namespace {
const char* const kProgressClass = "KorvoTestProgress";
}

ProgressWindow::ProgressWindow() {
    static const ATOM registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &ProgressWindow::Procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kProgressClass;
        return RegisterClassA(&windowClass);
    }();
    (void)registered;
    window_ = CreateWindowExA(0, kProgressClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), this);
    EXPECT_NE(window_, nullptr);
}

ProgressWindow::~ProgressWindow() {
    if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK ProgressWindow::Procedure(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    if (id == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self || (id != PROGRESS_MESSAGE && id != ABORT_QUERY_MESSAGE))
        return DefWindowProcA(window, id, wParam, lParam);

    const Message message = id == PROGRESS_MESSAGE ? Progress(wParam, lParam) : Message{id, wParam, 0};
    self->messages.push_back(message);
    if (self->onMessage) self->onMessage(message);
    if (id == ABORT_QUERY_MESSAGE) {
        ++self->queries;
        EXPECT_NE(lParam, 0) << "abort query without a flag";
        if (lParam && self->abortAt_ > 0 && self->queries >= self->abortAt_) *reinterpret_cast<int32_t*>(lParam) = 1;
    }
    return 0;
}

TestFrame::TestFrame(uint16_t width, uint16_t height)
    : bitmap_(BitmapHost::Create(width, height)), width_(width), height_(height) {
    EXPECT_NE(bitmap_, nullptr);
}

TestFrame TestFrame::WithoutStore() {
    TestFrame frame;
    frame.bitmap_ = BitmapHost::CreateWithoutStore();
    return frame;
}

TestFrame::~TestFrame() { BitmapHost::Destroy(bitmap_); }

TestFrame::TestFrame(TestFrame&& other) noexcept
    : bitmap_(other.bitmap_), width_(other.width_), height_(other.height_) {
    other.bitmap_ = nullptr;
}

std::vector<BMM_Color_64> TestFrame::Snapshot() const {
    const BMM_Color_64* first = pixels();
    if (!first) return {};
    return std::vector<BMM_Color_64>(first, first + static_cast<size_t>(width_) * height_);
}

void TestFrame::Fill(BMM_Color_64 colour) const {
    for (int i = 0; i < width_ * height_; ++i) pixels()[i] = colour;
}

void TestFrame::FillPattern(uint32_t seed) const {
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < width_ * height_; ++i) {
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<uint16_t>(state >> 16);
        };
        pixels()[i] = {next(), next(), next(), next()};
    }
}

bool operator==(const BMM_Color_64& a, const BMM_Color_64& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

std::ostream& operator<<(std::ostream& out, const BMM_Color_64& colour) {
    return out << "(" << colour.r << ", " << colour.g << ", " << colour.b << ", " << colour.a << ")";
}

/*
 * Gives tests loaded plug-ins, frames and expected message lists, and turns set-up faults into
 * test failures. The checks here are non-fatal gtest ones, so a constructor or helper that fails
 * still returns and the caller may go on with a null filter or bitmap. Frames own their bitmap and
 * pass it on only by move.
 */
#include "harness.h"

#include <cstring>


bool StartProcess(char* commandLine, STARTUPINFOA& startup, PROCESS_INFORMATION& process) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
            return true;
        Sleep(200);
    }
    return false;
}

Plugin::Plugin(const std::string& fileName) {
    std::string error;
    if (!library_.Load(kit::ProgramFolder() + "\\" + fileName, error))
        ADD_FAILURE() << "cannot load " << fileName << ": " << error;
    description = library_.exports.description;
    numberClasses = library_.exports.numberClasses;
    classDesc = library_.exports.classDesc;
    version = library_.exports.version;
}

// Returns the null pointer after recording the failure, so a test that needs the filter has to
// check it before use.
FilterPtr Plugin::Create() const {
    std::string error;
    FilterPtr filter = library_.Create(error);
    EXPECT_NE(filter, nullptr) << error;
    return filter;
}

std::vector<uint8_t> SaveBlock(ImageFilter& filter) {
    std::vector<uint8_t> block;
    EXPECT_TRUE(kit::SaveBlock(filter, block));
    return block;
}

Message Progress(WPARAM done, LPARAM total) { return {PROGRESS_MESSAGE, done, total}; }
Message AbortQuery() { return {ABORT_QUERY_MESSAGE, 0, 0}; }

// Defined in kit because Message is an alias of kit::Message: gtest finds the operator through the
// argument's namespace.
std::ostream& kit::operator<<(std::ostream& out, const Message& message) {
    if (message.id == PROGRESS_MESSAGE) return out << "progress(" << message.wParam << ", " << message.lParam << ")";
    if (message.id == ABORT_QUERY_MESSAGE) return out << "abort-query(" << message.wParam << ")";
    return out << "message " << message.id;
}

// The reports (1, 4) and (2, 4) give four messages: progress(1, 4), a query, progress(2, 4), a
// query.
std::vector<Message> ProgressPairs(const std::vector<std::pair<WPARAM, LPARAM>>& reports) {
    std::vector<Message> messages;
    for (const auto& [done, total] : reports) {
        messages.push_back(Progress(done, total));
        messages.push_back(AbortQuery());
    }
    return messages;
}

ProgressWindow::ProgressWindow() {
    Record(true);
    EXPECT_TRUE(ok());
}

ProgressWindow::~ProgressWindow() { EXPECT_EQ(queriesWithoutFlag, 0u) << "abort query without a flag"; }

TestFrame::TestFrame(uint16_t width, uint16_t height)
    : bitmap_(BitmapHost::Create(width, height)), width_(width), height_(height) {
    EXPECT_NE(bitmap_, nullptr);
}

// Width and height stay 0, so Fill and FillPattern loop over nothing.
TestFrame TestFrame::WithoutStore() {
    TestFrame frame;
    frame.bitmap_ = BitmapHost::CreateWithoutStore();
    return frame;
}

TestFrame::~TestFrame() { BitmapHost::Destroy(bitmap_); }

TestFrame::TestFrame(TestFrame&& other) noexcept
    : bitmap_(other.bitmap_), width_(other.width_), height_(other.height_) {
    // Ownership moves with the pointer; left in place, both destructors would destroy the same
    // bitmap.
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

// One state runs through the whole frame, so the same seed and size give the same picture.
void TestFrame::FillPattern(uint32_t seed) const {
    uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < width_ * height_; ++i) {
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<uint16_t>(state >> 16);
        };
        // Braces fix the order of the four calls, red first; as plain function arguments the order
        // could differ between compilers.
        pixels()[i] = {next(), next(), next(), next()};
    }
}

bool operator==(const BMM_Color_64& a, const BMM_Color_64& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

std::ostream& operator<<(std::ostream& out, const BMM_Color_64& colour) {
    return out << "(" << colour.r << ", " << colour.g << ", " << colour.b << ", " << colour.a << ")";
}

// Loading a filter plug-in and driving it as the application does: exports, descriptor, filter
// object, settings blocks, and a real progress window answering the filter's two messages.
#pragma once

#include "host_image.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct FilterDeleter {
    void operator()(ImageFilter* filter) const { delete filter; }
};
using FilterPtr = std::unique_ptr<ImageFilter, FilterDeleter>;

// A loaded .flt; the library stays loaded as long as this lives.
class LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Loads the library and checks that it is a usable filter library; false with error otherwise.
    bool Load(const std::string& path, std::string& error);
    // A new filter object with its default settings; null (with error) when the library gives none.
    FilterPtr Create(std::string& error) const;

    const std::string& path() const { return path_; }
    const char* DisplayName() const;

    const char* description = nullptr;
    int numberOfClasses = 0;
    unsigned long libraryVersion = 0;
    ClassDescriptor* descriptor = nullptr;

private:
    HMODULE module_ = nullptr;
    std::string path_;
};

// The filter's settings record, as the application stores it.
std::vector<uint8_t> SaveBlock(ImageFilter& filter);

// The channels named by a ChannelsRequired mask, in words.
std::string ChannelNames(unsigned long mask);

// The progress window handed to Process: a message-only window. It records what the filter sends,
// draws a progress bar when asked, and answers abort queries from Ctrl-C or a planned query number.
class ProgressWindow {
public:
    ProgressWindow();
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    HWND handle() const { return window_; }
    bool ok() const { return window_ != nullptr; }

    // Answer the n-th abort query (1-based, counted over the whole run) and every later one with an abort.
    void AbortAtQuery(uint64_t n) { abortAt_ = n; }
    // Every message the filter sends, one line each, to this open file.
    void LogTo(FILE* log) { log_ = log; }
    void DrawBar(bool draw) { drawBar_ = draw; }

    // Before and after each Process call; label names the frame on the bar.
    void BeginFrame(const std::string& label);
    void EndFrame();
    // True once any abort query of the run was answered with an abort.
    bool aborted() const { return aborted_; }

    // Installs the Ctrl-C handler: the first Ctrl-C is answered at the next abort query.
    static void CatchInterrupts();
    static bool Interrupted();

private:
    static LRESULT CALLBACK Procedure(HWND, UINT, WPARAM, LPARAM);
    void OnProgress(WPARAM done, LPARAM total);
    void OnAbortQuery(LPARAM flag);
    void Draw(bool force);
    void ClearBar();

    HWND window_ = nullptr;
    FILE* log_ = nullptr;
    bool drawBar_ = false;
    uint64_t abortAt_ = 0;
    uint64_t queries_ = 0;
    bool aborted_ = false;
    std::string label_;
    int64_t done_ = 0, total_ = 0;
    bool haveProgress_ = false;
    bool barShown_ = false;
    uint64_t lastDraw_ = 0;
    std::string lastBar_;
};

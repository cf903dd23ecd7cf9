// Opens every About box and settings dialog of the built libraries and saves a picture of each,
// so that a person can see them: snapshot_dialogs [output folder], default build/snapshots.
#include "dialog_driver.h"
#include "harness.h"

#include "../lossy/lossy_settings.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The screen under the window: PrintWindow draws nothing under Wine, the screen has the real picture.
bool Capture(HWND window, const std::string& path) {
    RECT box;
    GetWindowRect(window, &box);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    if (width <= 0 || height <= 0) return false;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (picture && bits) {
        HGDIOBJ old = SelectObject(memory, picture);
        BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY);
        GdiFlush();
        SelectObject(memory, old);
        std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
        const auto* bgra = static_cast<const unsigned char*>(bits);
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
            rgb[i * 3 + 0] = bgra[i * 4 + 2];
            rgb[i * 3 + 1] = bgra[i * 4 + 1];
            rgb[i * 3 + 2] = bgra[i * 4 + 0];
        }
        saved = stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
    }
    if (picture) DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return saved;
}

struct Library {
    const char* file;
    const char* name;
};

// Opens one dialog, waits until it is painted, saves it, and leaves by the button given.
int Snap(const std::function<int()>& open, const std::string& path, int button, bool& saved) {
    DialogDriver driver;
    driver.Wait(500).Then([&](HWND dialog) {
        saved = Capture(dialog, path);
        DialogDriver::Click(dialog, button);
    });
    return open();
}

// Without a window manager the process's first window opens with its caption unlit; after a
// throwaway window the dialogs look as they do in use.
void WarmUpTheDisplay() {
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 200) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        Sleep(10);
    }
    DestroyWindow(window);
}

}  // namespace

int main(int argc, char** argv) {
    WarmUpTheDisplay();
    const std::string folder = argc > 1 ? argv[1] : kit::ProgramFolder() + "\\..\\snapshots";
    CreateDirectoryA(folder.c_str(), nullptr);
    const Library libraries[] = {{"Korvo-Ambient.flt", "ambient"},
                                 {"Korvo-Crunch.flt", "crunch"},
                                 {"Outline.flt", "outline"},
                                 {"lossy.flt", "lossy"}};
    int failures = 0;
    for (const Library& library : libraries) {
        Plugin plugin(library.file);
        FilterPtr filter = plugin.Create();
        if (!filter) {
            std::printf("%s: no filter\n", library.file);
            ++failures;
            continue;
        }
        const struct {
            const char* kind;
            int button;
            std::function<int()> open;
        } dialogs[] = {
            {"about", IDOK, [&] { return filter->ShowAboutBox(nullptr); }},
            {"settings", IDCANCEL, [&] { return filter->ShowSettings(nullptr); }},
        };
        for (const auto& dialog : dialogs) {
            const std::string path = folder + "\\" + library.name + "-" + dialog.kind + ".png";
            bool saved = false;
            const int result = Snap(dialog.open, path, dialog.button, saved);
            if (saved) {
                std::printf("%s\n", path.c_str());
            } else {
                std::printf("%s %s: not saved (dialog result %d)\n", library.file, dialog.kind, result);
                ++failures;
            }
        }
    }
    // The Lossy dialog once more with every control away from its default.
    {
        Plugin plugin("lossy.flt");
        FilterPtr filter = plugin.Create();
        LossySettings record = lossy::kDefaults;
        record.spacing = 7;
        record.axis = lossy::kVertical;
        record.fillColour = {0xFFFF, 0x80FF, 0x00FF, 0};
        filter->LoadSettings(&record);
        bool saved = false;
        const std::string path = folder + "\\lossy-settings-changed.png";
        Snap([&] { return filter->ShowSettings(nullptr); }, path, IDCANCEL, saved);
        std::printf(saved ? "%s\n" : "%s: not saved\n", path.c_str());
        failures += !saved;
    }
    return failures ? 1 : 0;
}

// What the host's filter library (flt) and bitmap library (bmm) provide to a filter plug-in.
#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>

#ifdef KORVO_BUILDING_FLT
#define FLT_API __declspec(dllexport)
#else
#define FLT_API __declspec(dllimport)
#endif

#ifdef KORVO_BUILDING_BMM
#define BMM_API __declspec(dllexport)
#else
#define BMM_API __declspec(dllimport)
#endif

// One pixel: 65535 is full intensity.
struct BMM_Color_64 {
    uint16_t r, g, b, a;
};
static_assert(sizeof(BMM_Color_64) == 8);

// G-buffer channels, row-major, width entries per row.
constexpr uint32_t CHANNEL_MATERIAL_ID = 2;  // one uint8_t per pixel
constexpr uint32_t CHANNEL_OBJECT_ID = 4;    // one uint16_t per pixel

// Sent to the progress window given to Process.
constexpr UINT PROGRESS_MESSAGE = WM_USER + 32;     // wParam done, lParam total
constexpr UINT ABORT_QUERY_MESSAGE = WM_USER + 33;  // lParam: int32_t* flag, set non-zero to abort

constexpr uint32_t FILTER_SUPER_CLASS_ID = 0x00000E00;

class Interface;
class ITrackViewNode;
struct ImageFilterInfo;
struct BitmapHost;

class BMM_API BitmapInfo {
public:
    uint16_t Width() const;
    uint16_t Height() const;

private:
    friend struct BitmapHost;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
};

// The frame's pixels and G-buffer channels.
class BMM_API PixelStore {
public:
    const BitmapInfo& Description() const;
    // Copy count pixels of row y from column x into out; 1 on success.
    int ReadPixelRun(int x, int y, int count, BMM_Color_64* out);
    int ReadPixelRunAlt(int x, int y, int count, BMM_Color_64* out);
    // The channel named by mask, or null when the frame has none.
    void* ChannelData(uint32_t mask, uint32_t* type);

private:
    friend struct BitmapHost;
    friend class Bitmap;
    PixelStore() = default;
    int Write(int x, int y, int count, const BMM_Color_64* in);

    BitmapInfo info_;
    BMM_Color_64* pixels_ = nullptr;
    uint16_t* objectIds_ = nullptr;
    uint8_t* materialIds_ = nullptr;
    // Call counters and injected faults (0 or -1: none); see host/bmm/bmm_host.h.
    int64_t reads_ = 0, readAlts_ = 0, writes_ = 0;
    int64_t readPixels_ = 0, readAltPixels_ = 0, writePixels_ = 0;
    int64_t failReadAtCall_ = 0, failReadAltAtCall_ = 0, failWriteAtCall_ = 0;
    int32_t failReadAtRow_ = -1, failReadAltAtRow_ = -1, failWriteAtRow_ = -1;
    bool plain_ = true;  // no fault armed and no call log: single pixels take the short path
};

class BMM_API Bitmap {
public:
    // The frame's store; null when the bitmap has none.
    PixelStore* Store() const;
    // Write count pixels of row y from column x from in; 1 on success.
    int PutPixels(int x, int y, int count, BMM_Color_64* in);

private:
    friend struct BitmapHost;
    Bitmap() = default;
    PixelStore* store_ = nullptr;
};

// The base of every filter. The virtual operations keep this order: the host calls them by slot.
class FLT_API ImageFilter {
public:
    ImageFilter();
    virtual ~ImageFilter();

    virtual const char* LongDescription() = 0;
    virtual const char* AuthorText() = 0;
    virtual const char* CopyrightText() = 0;
    virtual unsigned int FilterVersion() = 0;
    virtual unsigned long Capabilities() = 0;
    virtual int ShowAboutBox(HWND parent) = 0;
    virtual int ShowSettings(HWND parent) = 0;
    virtual void SetSource(Bitmap* source);
    virtual void SetForeground(Bitmap* foreground);
    virtual void SetMask(Bitmap* mask);
    virtual void SetFilterInfo(ImageFilterInfo* info);
    virtual int Process(HWND progressWindow) = 0;
    virtual Interface* HostInterface();
    virtual int Lerp(int a, int b, float t);
    virtual int Lerp(int a, int b, int t);
    virtual unsigned long SettingsSize() = 0;
    virtual int LoadSettings(void* block) = 0;
    virtual int SaveSettings(void* block) = 0;
    virtual int CreatePreview(HWND parent, Bitmap** preview, int width, int height, int frame,
                              float time, Bitmap** sources, unsigned long flags);
    virtual unsigned long ChannelsRequired();
    virtual HWND DlgHandle();
    virtual void MakeDlgInteractive(HWND dialog);
    virtual int IsInteractive();
    virtual ITrackViewNode* CreateNode();
    virtual ITrackViewNode* Node();
    virtual void FilterUpdate();

    ImageFilter(const ImageFilter&) = delete;
    ImageFilter& operator=(const ImageFilter&) = delete;

protected:
    Bitmap* source = nullptr;
    Bitmap* foreground = nullptr;
    Bitmap* mask = nullptr;
    ImageFilterInfo* filterInfo = nullptr;
    HWND dialog = nullptr;
};

// Names a filter class to the host.
struct ClassIdentifier {
    uint32_t first;
    uint32_t second;
};

// What the host asks of a library's one filter class. No data; no virtual destructor.
class ClassDescriptor {
public:
    virtual int IsAvailable() = 0;
    virtual ImageFilter* CreateFilter(int32_t flag) = 0;
    virtual int Reserved1(int32_t) { return 0; }
    virtual int Reserved2(int32_t) { return 0; }
    virtual const char* DisplayName() = 0;
    virtual uint32_t SuperClass() = 0;
    virtual ClassIdentifier Identifier() = 0;
    virtual const char* CategoryText() = 0;
    virtual int Reserved3(int32_t) { return 1; }
    virtual int Reserved4() { return 0; }
    virtual void Reserved5(int32_t) {}
    virtual void Reserved6(int32_t) {}
    virtual int Reserved7() { return 0; }
    virtual int Reserved8(int32_t) { return 0; }
    virtual int Reserved9(int32_t) { return 0; }
};

// The library exports, as the host looks them up.
using LibDescriptionFn = const char* (*)();
using LibNumberClassesFn = int (*)();
using LibClassDescFn = ClassDescriptor* (*)(int index);
using LibVersionFn = unsigned long (*)();

// GetProcAddress typed as the export it names.
template <class Function>
Function LookupExport(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// What the host's filter library (flt) and bitmap library (bmm) provide to a filter plug-in, and
// what the host may rely on in return. Every call comes from the host's thread that called into the
// library; a library is used from one thread at a time, and nothing here locks.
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

// G-buffer channels, row-major, width entries per row. A filter names the one it needs in
// ChannelsRequired; the host provides it before Process, and the frame owns it.
constexpr uint32_t CHANNEL_MATERIAL_ID = 2;  // one uint8_t per pixel
constexpr uint32_t CHANNEL_OBJECT_ID = 4;    // one uint16_t per pixel

// The two messages Process sends, with SendMessageA and in this order, to the progress window the host
// gave it; both are handled before the send returns, and their results are ignored.
// PROGRESS_MESSAGE: wParam the position reached, lParam the total, in units each filter chooses (rows,
// block rows, both passes). The total is the last position, not a count: a frame of one row reports
// (0, 0), and the position need not reach the total.
constexpr UINT PROGRESS_MESSAGE = WM_USER + 32;
// ABORT_QUERY_MESSAGE: wParam 0, lParam the address of an int32_t flag in the filter's own storage,
// valid only during the send. The filter clears the flag once, when Process begins (Ambient's two
// passes share one flag); the host sets it non-zero to ask for an abort and never needs to clear it
// (answering "carry on" leaves it alone). Once it is non-zero the filter writes no further pixel and
// Process returns 0.
constexpr UINT ABORT_QUERY_MESSAGE = WM_USER + 33;

constexpr uint32_t FILTER_SUPER_CLASS_ID = 0x00000E00;

class Interface;
class ITrackViewNode;
struct ImageFilterInfo;

// The host's bitmap library makes, owns and destroys the three frame classes; a filter holds them
// only by pointer or reference and reaches them only through these calls. They are never copied.

// A frame's size; frames are at most 65535 pixels a side.
class BMM_API BitmapInfo {
public:
    uint16_t Width() const;
    uint16_t Height() const;

    BitmapInfo(const BitmapInfo&) = delete;
    BitmapInfo& operator=(const BitmapInfo&) = delete;

protected:
    BitmapInfo() = default;
    ~BitmapInfo() = default;
};

// The frame's pixels and G-buffer channels, owned by the host's bitmap.
class BMM_API PixelStore {
public:
    const BitmapInfo& Description() const;
    // Copy count pixels of row y from column x into out (the caller's memory); 1 on success. Any other
    // result (a run outside the frame, a failing host) fails the filter's Process.
    int ReadPixelRun(int x, int y, int count, BMM_Color_64* out);
    // The same read by the host's second path (Ambient's apply pass uses it).
    int ReadPixelRunAlt(int x, int y, int count, BMM_Color_64* out);
    // The channel named by mask (one CHANNEL_* value), owned by the frame and valid while it lives; null
    // when the frame has none. *type receives the host's type code for it, which no filter reads.
    void* ChannelData(uint32_t mask, uint32_t* type);

    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;

protected:
    PixelStore() = default;
    ~PixelStore() = default;
};

// The host's frame, given to a filter by SetSource.
class BMM_API Bitmap {
public:
    // The frame's store; null when the bitmap has none (a filter treats that as an empty frame).
    PixelStore* Store() const;
    // Write count pixels of row y from column x from in, which the host only reads; 1 on success. The
    // write goes straight into the frame: what was written before a failure or an abort stays written.
    int PutPixels(int x, int y, int count, BMM_Color_64* in);

    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

protected:
    Bitmap() = default;
    ~Bitmap() = default;
};

// The base of every filter. The virtual operations keep this order: the host calls them by slot.
// A filter object comes from its library's ClassDescriptor::CreateFilter with the library's default
// settings, keeps its own settings record, and is destroyed by the host with delete.
class FLT_API ImageFilter {
public:
    ImageFilter();
    virtual ~ImageFilter();

    // Static texts of the library; the host never frees them.
    virtual const char* LongDescription() = 0;
    virtual const char* AuthorText() = 0;
    virtual const char* CopyrightText() = 0;
    virtual unsigned int FilterVersion() = 0;
    virtual unsigned long Capabilities() = 0;
    // The About box, modal over parent: 1 after "Okay", or the dialog service's -1 when the box cannot
    // be made. Escape does not close it.
    virtual int ShowAboutBox(HWND parent) = 0;
    // The settings dialog, modal over parent: 1 after OK (the record now holds what the dialog showed),
    // 0 after Cancel or Escape, -1 when the dialog cannot be made; only 1 changes the record. The
    // library's first call initialises the host's custom controls, once, whatever it gives. A library
    // shows one settings dialog at a time: the open dialog's filter and controls are module state
    // (DialogFilter), so the host never opens a second while one is open.
    virtual int ShowSettings(HWND parent) = 0;
    // The frame Process works on, in place; the host owns it and gives it before Process.
    virtual void SetSource(Bitmap* source);
    virtual void SetForeground(Bitmap* foreground);
    virtual void SetMask(Bitmap* mask);
    virtual void SetFilterInfo(ImageFilterInfo* info);
    // Called by the host after SetSource, with the channel ChannelsRequired names in place. 1: the frame
    // is done (also when the needed G-buffer channel is missing: the frame is then left as it was).
    // 0: no source, no memory, a read or write failed, or the host asked to abort; the pixels written
    // before stay written. Reports to progressWindow (PROGRESS_MESSAGE, ABORT_QUERY_MESSAGE) on the
    // caller's thread, and never changes the settings record.
    virtual int Process(HWND progressWindow) = 0;
    virtual Interface* HostInterface();
    virtual int Lerp(int a, int b, float t);
    virtual int Lerp(int a, int b, int t);
    // The settings block: the filter's whole record, SettingsSize bytes, its magic number first (the
    // only mark of its kind; the format has no version). The host owns the block's memory, gives at
    // least SettingsSize bytes to both calls, and stores the bytes with its own data; the filter only
    // copies to and from it.
    virtual unsigned long SettingsSize() = 0;
    // 1: the record was taken whole, no field range-checked. 0: a null block, or a first word that is
    // not this filter's magic number; the record stays as it was.
    virtual int LoadSettings(void* block) = 0;
    // 1: the whole record was written to block. 0: a null block, nothing written.
    virtual int SaveSettings(void* block) = 0;
    virtual int CreatePreview(HWND parent, Bitmap** preview, int width, int height, int frame, float time,
                              Bitmap** sources, unsigned long flags);
    // The G-buffer channel (CHANNEL_* mask) the host must provide before Process; it follows the
    // settings record, so the host asks again after LoadSettings or the dialog.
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

// What the host asks of a library's one filter class. A static object of the library, never freed:
// no data, no virtual destructor.
class ClassDescriptor {
public:
    virtual int IsAvailable() = 0;
    // A new filter with the default settings, which the host deletes; null when memory runs out.
    // The flag is ignored.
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

// The library exports, as the host looks them up by name (or ordinal 1 to 4) after LoadLibraryA.
using LibDescriptionFn = const char* (*)();              // a static text
using LibNumberClassesFn = int (*)();                    // 1
using LibClassDescFn = ClassDescriptor* (*)(int index);  // the descriptor at index 0; null for any other
using LibVersionFn = unsigned long (*)();

// GetProcAddress typed as the export it names.
template <class Function>
Function LookupExport(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

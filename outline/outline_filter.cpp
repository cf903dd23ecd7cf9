#include "outline_filter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// All ones when the ids are equal, else zero: the form a vector compare gives, so that the run
// tests below stay whole vectors of ids.
template <class Id>
inline Id Same(Id a, Id b) {
    return static_cast<Id>(-static_cast<Id>(a == b));
}

// Non-zero when pixel x of the middle row carries the id and one of its four neighbours does not.
template <class Id>
inline Id OnBorder(const Id* up, const Id* middle, const Id* down, int x, Id id) {
    const Id surrounded = Same(middle[x - 1], id) & Same(middle[x + 1], id) & Same(up[x], id) & Same(down[x], id);
    return Same(middle[x], id) & static_cast<Id>(~surrounded);
}

// Paints the border pixels of columns 1 to width - 2. Most runs of a row hold no pixel of the
// region, and most of the rest lie inside it: each fixed-length run is tested whole first, with
// loops the compiler vectorises, and only runs that hold a border pixel are walked pixel by pixel.
template <class Id>
void PaintBorder(const Id* up, const Id* middle, const Id* down, int width, Id id, BMM_Color_64 colour,
                 BMM_Color_64* row) {
    constexpr int kRun = 32;
    const int end = width - 1;
    int x = 1;
    for (; x + kRun <= end; x += kRun) {
        Id carries = 0;
        for (int k = 0; k < kRun; ++k) carries |= Same(middle[x + k], id);
        if (!carries) continue;
        Id border = 0;
        for (int k = 0; k < kRun; ++k) border |= OnBorder(up, middle, down, x + k, id);
        if (!border) continue;
        for (int k = 0; k < kRun; ++k)
            if (OnBorder(up, middle, down, x + k, id)) row[x + k] = colour;
    }
    for (; x < end; ++x)
        if (OnBorder(up, middle, down, x, id)) row[x] = colour;
}

// Rows 1 to H - 2, each read, painted and written back whole. Rows 0 and H - 1 serve as neighbours only.
template <class Id>
int OutlineRows(Bitmap* source, const Id* ids, uint32_t selected, BMM_Color_64 colour, HWND progressWindow,
                BMM_Color_64* row) {
    PixelStore* store = source->Store();
    const FrameSize size = SizeOf(source);
    const size_t width = static_cast<size_t>(size.width);
    // An id the channel cannot hold matches no pixel; the rows still go through unchanged.
    const bool reachable = selected <= static_cast<uint32_t>(std::numeric_limits<Id>::max());
    const Id id = static_cast<Id>(selected);
    int32_t abortFlag = 0;
    for (int y = 1; y < size.height - 1; ++y) {
        if (ReportProgress(progressWindow, y, size.height - 1, abortFlag)) return 0;
        if (store->ReadPixelRun(0, y, size.width, row) != 1) return 0;
        if (reachable) {
            const Id* middle = ids + static_cast<size_t>(y) * width;
            PaintBorder(middle - width, middle, middle + width, size.width, id, colour, row);
        }
        if (source->PutPixels(0, y, size.width, row) != 1) return 0;
    }
    return 1;
}

}  // namespace

unsigned long OutlineFilter::ChannelsRequired() {
    return settings.channelMode == outline::kMaterialChannel ? CHANNEL_MATERIAL_ID : CHANNEL_OBJECT_ID;
}

int OutlineFilter::Process(HWND progressWindow) {
    if (!source) return 0;
    const FrameSize size = SizeOf(source);
    // One pixel at least, so that a frame of width 0 is not mistaken for exhausted memory.
    auto* row = static_cast<BMM_Color_64*>(std::calloc(std::max(size.width, 1), sizeof(BMM_Color_64)));
    if (!row) return 0;

    const bool material = settings.channelMode == outline::kMaterialChannel;
    PixelStore* store = source->Store();
    uint32_t type = 0;
    void* channel = store ? store->ChannelData(material ? CHANNEL_MATERIAL_ID : CHANNEL_OBJECT_ID, &type) : nullptr;
    int result = 1;  // without the channel there is nothing to outline
    if (channel && material) {
        result = OutlineRows(source, static_cast<const uint8_t*>(channel), static_cast<uint32_t>(settings.materialId),
                             settings.outlineColour, progressWindow, row);
    } else if (channel) {
        result = OutlineRows(source, static_cast<const uint16_t*>(channel), static_cast<uint32_t>(settings.objectId),
                             settings.outlineColour, progressWindow, row);
    }
    std::free(row);
    return result;
}

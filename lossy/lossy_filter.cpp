#include "lossy_filter.h"

#include <algorithm>
#include <cstdlib>

int LossyFilter::Process(HWND progressWindow) {
    if (!source) return 0;
    const int32_t spacing = settings.spacing;
    const bool rows = settings.axis == lossy::kHorizontal;
    // Only a loaded record can carry these; there is no sensible frame to make of them.
    if (spacing < 1 || (!rows && settings.axis != lossy::kVertical)) return 0;

    PixelStore* store = source->Store();
    const FrameSize size = SizeOf(source);
    // One pixel at least, so that a frame of width 0 is not mistaken for exhausted memory.
    const size_t bufferPixels = static_cast<size_t>(std::max(size.width, 1));
    auto* row = static_cast<BMM_Color_64*>(std::calloc(bufferPixels, sizeof(BMM_Color_64)));
    if (!row) return 0;
    const BMM_Color_64 fill = settings.fillColour;
    // Rows: every visited row goes back as the fill alone, so it is written from a row of fill made
    // once per call instead of overwriting what was just read.
    BMM_Color_64* filled = nullptr;
    if (rows) {
        filled = static_cast<BMM_Color_64*>(std::calloc(bufferPixels, sizeof(BMM_Color_64)));
        if (!filled) {
            std::free(row);
            return 0;
        }
        std::fill_n(filled, size.width, fill);
    }
    const int64_t rowStep = rows ? spacing : 1;  // 64-bit: y + spacing must not overflow
    int32_t abortFlag = 0;
    int result = 1;
    for (int64_t y = 0; y < size.height; y += rowStep) {
        const int line = static_cast<int>(y);
        if (ReportProgress(progressWindow, line, size.height - 1, abortFlag) ||
            store->ReadPixelRun(0, line, size.width, row) != 1) {
            result = 0;
            break;
        }
        if (rows) {
            if (source->PutPixels(0, line, size.width, filled) != 1) {
                result = 0;
                break;
            }
            continue;
        }
        for (int64_t x = 0; x < size.width; x += spacing) row[x] = fill;
        if (source->PutPixels(0, line, size.width, row) != 1) {
            result = 0;
            break;
        }
    }
    std::free(filled);
    std::free(row);
    return result;
}

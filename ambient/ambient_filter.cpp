#include "ambient_filter.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kChannelValues = 65536;

struct Tint {
    int32_t red = 0, green = 0, blue = 0;
};

// What the analysis pass gathers: the channel sums of the average and the highest values.
struct Analysis {
    uint64_t sum[3] = {0, 0, 0};
    int32_t highest[3] = {0, 0, 0};
};

// Truncation toward zero into 32 bits. A loaded record can carry any float, so NaN gives 0 and a
// value past either end saturates instead of being undefined.
int32_t Trunc(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A faded channel word. With a fade of 1 or more the quotient is always in range; a smaller, zero,
// negative or NaN fade (loaded records only) is held to 0..65535, NaN giving 0.
uint16_t FadedWord(double quotient) {
    if (!(quotient > 0)) return 0;
    if (quotient >= 65535.0) return 65535;
    return static_cast<uint16_t>(quotient);
}

void Gather(const AmbientSettings& s, const BMM_Color_64* row, int width, Analysis& analysis) {
    if (s.tintSource == IDC_AVERAGE) {
        uint64_t r = 0, g = 0, b = 0;
        for (int x = 0; x < width; ++x) {
            r += row[x].r;
            g += row[x].g;
            b += row[x].b;
        }
        analysis.sum[0] += r;
        analysis.sum[1] += g;
        analysis.sum[2] += b;
    } else if (s.tintSource == IDC_HIGHEST) {
        // Each channel on its own: the three highest values need not share a pixel.
        for (int x = 0; x < width; ++x) {
            analysis.highest[0] = std::max<int32_t>(analysis.highest[0], row[x].r);
            analysis.highest[1] = std::max<int32_t>(analysis.highest[1], row[x].g);
            analysis.highest[2] = std::max<int32_t>(analysis.highest[2], row[x].b);
        }
    }
}

// The average divides by the whole frame's pixel count, even when the pass stopped early.
// A frame without pixels has no average: its tint is black.
Tint TintOf(const AmbientSettings& s, const Analysis& analysis, uint64_t pixelCount) {
    const double opacity = s.solidOpacity;
    switch (s.tintSource) {
    case IDC_AVERAGE:
        if (pixelCount == 0) return {};
        return {static_cast<int32_t>(analysis.sum[0] / pixelCount), static_cast<int32_t>(analysis.sum[1] / pixelCount),
                static_cast<int32_t>(analysis.sum[2] / pixelCount)};
    case IDC_HIGHEST:
        return {Trunc(analysis.highest[0] * opacity), Trunc(analysis.highest[1] * opacity),
                Trunc(analysis.highest[2] * opacity)};
    case IDC_SINGLE_COLOUR:
        return {Trunc(s.tintColour.r * opacity), Trunc(s.tintColour.g * opacity), Trunc(s.tintColour.b * opacity)};
    default:
        return {};
    }
}

// A channel's new word depends only on the word read and the call's constants, so pass 2 looks it
// up instead of dividing: faded[v] is trunc(v / colourFade) for each clamped v, and a channel's table
// gives the final word for each word read. Both are the formula itself, entry by entry.
void BuildFadeTable(const AmbientSettings& s, uint16_t* faded) {
    const double fade = s.colourFade;
    for (int v = 0; v < kChannelValues; ++v) faded[v] = FadedWord(v / fade);
}

void BuildChannelTable(const AmbientSettings& s, int32_t tint, const uint16_t* faded, uint16_t* channel) {
    // 64-bit, so that p + trunc(t x brightness) cannot overflow before the clamp.
    const int64_t scaled = Trunc(tint * static_cast<double>(s.brightness));
    const int64_t offset = s.blendMode == IDC_ADDITIVE ? scaled : s.blendMode == IDC_SUBTRACTIVE ? -scaled : 0;
    for (int64_t p = 0; p < kChannelValues; ++p) channel[p] = faded[std::clamp<int64_t>(p + offset, 0, 65535)];
}

}  // namespace

unsigned long AmbientFilter::ChannelsRequired() {
    return settings.applyTo == IDC_MATERIAL_BUFFER ? CHANNEL_MATERIAL_ID : CHANNEL_OBJECT_ID;
}

int AmbientFilter::Process(HWND progressWindow) {
    if (!source) return 0;
    PixelStore* store = source->Store();
    if (!store) return 1;
    uint32_t channelType = 0;
    const void* ids = store->ChannelData(ChannelsRequired(), &channelType);
    if (!ids) return 1;

    const FrameSize size = SizeOf(source);
    const int width = size.width;
    const int height = size.height;
    const size_t pixelCount = static_cast<size_t>(width) * height;
    // One row serves both passes: each pass-2 row is computed and written before the next is read,
    // so a copy of the whole frame would only cost memory. One pixel at least, so that an empty
    // frame is not mistaken for exhausted memory.
    auto* row = static_cast<BMM_Color_64*>(std::calloc(std::max(width, 1), sizeof(BMM_Color_64)));
    auto* tables = static_cast<uint16_t*>(std::calloc(4 * kChannelValues, sizeof(uint16_t)));
    if (!row || !tables) {
        std::free(row);
        std::free(tables);
        return 0;
    }

    const LPARAM total = 2 * static_cast<LPARAM>(height) - 2;
    int32_t abortFlag = 0;  // cleared here only: an abort in pass 1 also stops pass 2 unless the host clears it
    int result = 1;

    Analysis analysis;
    for (int y = 0; y < height; ++y) {
        if (ReportProgress(progressWindow, y, total, abortFlag) || store->ReadPixelRun(0, y, width, row) != 1) {
            // Pass 2 still runs, with the tint of the rows read so far.
            result = 0;
            break;
        }
        Gather(settings, row, width, analysis);
    }

    const Tint tint = TintOf(settings, analysis, pixelCount);
    uint16_t* faded = tables;
    uint16_t* red = tables + kChannelValues;
    uint16_t* green = red + kChannelValues;
    uint16_t* blue = green + kChannelValues;
    BuildFadeTable(settings, faded);
    BuildChannelTable(settings, tint.red, faded, red);
    BuildChannelTable(settings, tint.green, faded, green);
    BuildChannelTable(settings, tint.blue, faded, blue);

    const int32_t applyTo = settings.applyTo;
    const auto* objectIds = static_cast<const uint16_t*>(ids);
    const auto* materialIds = static_cast<const uint8_t*>(ids);
    for (int y = 0; y < height; ++y) {
        BMM_Color_64* pixels = row;
        if (ReportProgress(progressWindow, height - 1 + y, total, abortFlag) ||
            store->ReadPixelRunAlt(0, y, width, pixels) != 1) {
            result = 0;
            break;
        }
        for (int x = 0; x < width; ++x) {  // alpha stays as read
            pixels[x].r = red[pixels[x].r];
            pixels[x].g = green[pixels[x].g];
            pixels[x].b = blue[pixels[x].b];
        }
        // Each selected pixel goes back on its own; a failed write only leaves that pixel as it was.
        const size_t first = static_cast<size_t>(y) * width;
        if (applyTo == IDC_ENTIRE_VIEW) {
            for (int x = 0; x < width; ++x) source->PutPixels(x, y, 1, pixels + x);
        } else if (applyTo == IDC_OBJECT_BUFFER) {
            // Widened before the compare, so an id past 65535 matches nothing.
            for (int x = 0; x < width; ++x)
                if (static_cast<int32_t>(objectIds[first + x]) == settings.objectId) source->PutPixels(x, y, 1, pixels + x);
        } else if (applyTo == IDC_MATERIAL_BUFFER) {
            for (int x = 0; x < width; ++x)
                if (static_cast<int32_t>(materialIds[first + x]) == settings.materialId)
                    source->PutPixels(x, y, 1, pixels + x);
        }
    }

    std::free(tables);
    std::free(row);
    return result;
}

/*
 * Times host calls on their own: each is repeated many times between two clock readings, the
 * elapsed milliseconds are scaled to nanoseconds per call, and the median over several runs keeps
 * one disturbed run from shifting the figure.
 */
#include "host_call_costs.h"

#include "timing.h"

#include <vector>

double MessagePairNs(HWND window) {
    constexpr int kPairs = 100000;
    int32_t abortFlag = 0;
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const double start = Now();
        for (int i = 0; i < kPairs; ++i) {
            SendMessageA(window, PROGRESS_MESSAGE, static_cast<WPARAM>(i), kPairs);
            SendMessageA(window, ABORT_QUERY_MESSAGE, 0, reinterpret_cast<LPARAM>(&abortFlag));
        }
        // Now() counts milliseconds, hence the 1e6: a run of 50 ms for 100000 pairs gives 50 * 1e6
        // / 100000 = 500 ns per pair.
        times.push_back((Now() - start) * 1e6 / kPairs);
    }
    return Median(times);
}

SinglePixelCosts SinglePixelCallNs(Bitmap* bitmap) {
    PixelStore* store = bitmap->Store();
    const int width = store->Description().Width(), height = store->Description().Height();
    BMM_Color_64 pixel{};
    std::vector<double> reads, writes;
    const double pixels = static_cast<double>(width) * height;
    for (int run = 0; run < 5; ++run) {
        double start = Now();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) store->ReadPixelRun(x, y, 1, &pixel);
        // The loop overhead around the calls is included in the figure.
        reads.push_back((Now() - start) * 1e6 / pixels);
        start = Now();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) bitmap->PutPixels(x, y, 1, &pixel);
        writes.push_back((Now() - start) * 1e6 / pixels);
    }
    return {Median(reads), Median(writes)};
}

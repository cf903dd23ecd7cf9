// The stand-in filter library: ImageFilter's own operations, with plain defaults.
#include "host_image.h"

ImageFilter::ImageFilter() = default;
ImageFilter::~ImageFilter() = default;

void ImageFilter::SetSource(Bitmap* bitmap) { source = bitmap; }
void ImageFilter::SetForeground(Bitmap* bitmap) { foreground = bitmap; }
void ImageFilter::SetMask(Bitmap* bitmap) { mask = bitmap; }
void ImageFilter::SetFilterInfo(ImageFilterInfo* info) { filterInfo = info; }
Interface* ImageFilter::HostInterface() { return nullptr; }

int ImageFilter::Lerp(int a, int b, float t) {
    // Doubles hold both ints exactly, so the difference cannot overflow. The result is cut toward
    // zero: 0 to 10 at t = 0.25 gives 2.5, returned as 2.
    const double v = static_cast<double>(a) + (static_cast<double>(b) - a) * t;
    // Written as a negated comparison so that NaN lands here too, before the cast, which is
    // undefined for NaN and for values out of range.
    if (!(v > -2147483648.0)) return v != v ? a : INT32_MIN;  // NaN keeps a
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(v);
}

// A weight of 255 gives exactly b. From 10 to 20 at 128, 1280 / 255 is 5, so the result is 15.
int ImageFilter::Lerp(int a, int b, int t) {
    // t in 0..255 (a byte of weight), computed wide so no operand overflows.
    return static_cast<int>(a + ((static_cast<int64_t>(b) - a) * t) / 255);
}

int ImageFilter::CreatePreview(HWND, Bitmap**, int, int, int, float, Bitmap**, unsigned long) { return 0; }
unsigned long ImageFilter::ChannelsRequired() { return 0; }
HWND ImageFilter::DlgHandle() { return dialog; }
void ImageFilter::MakeDlgInteractive(HWND window) { dialog = window; }
int ImageFilter::IsInteractive() { return dialog != nullptr; }
ITrackViewNode* ImageFilter::CreateNode() { return nullptr; }
ITrackViewNode* ImageFilter::Node() { return nullptr; }
void ImageFilter::FilterUpdate() {}

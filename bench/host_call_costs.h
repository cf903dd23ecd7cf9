// What single host calls cost on their own, printed beside the table.
#pragma once

#include "bmm_host.h"

// Nanoseconds for one progress message and abort query, as the filters send them.
double MessagePairNs(HWND window);

struct SinglePixelCosts {
    double readNs, writeNs;
};

// Nanoseconds for one single-pixel ReadPixelRun and PutPixels, walking the whole frame (its pixels
// are rewritten with what was read).
SinglePixelCosts SinglePixelCallNs(Bitmap* bitmap);

// The stand-in bitmap library's host side: making the frames a host gives its filters.
#pragma once

#include "host_image.h"

struct BMM_API BitmapHost {
    // A frame of zero pixels (alpha 0), with a store; null when memory runs out.
    static Bitmap* Create(uint16_t width, uint16_t height);
    // A bitmap without a pixel store.
    static Bitmap* CreateWithoutStore();
    static void Destroy(Bitmap* bitmap);

    // Row-major, width entries per row. Each allocation ends at a guard page, so an overrun faults.
    static BMM_Color_64* Pixels(Bitmap* bitmap);
    static uint16_t* AddObjectChannel(Bitmap* bitmap);  // zero-filled; the existing one if present
    static uint8_t* AddMaterialChannel(Bitmap* bitmap);
    static uint16_t* ObjectChannel(Bitmap* bitmap);  // null when absent
    static uint8_t* MaterialChannel(Bitmap* bitmap);
};

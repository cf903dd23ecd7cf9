// A synthetic render to run the filters on: the same picture at any size.
#pragma once

#include "bmm_host.h"

#include <cstdint>

struct SceneCoverage {
    double objectIds;    // share of pixels with an object id other than 0
    double materialIds;  // share of pixels with a material id other than 0
    double objectOne;    // share of pixels with object id 1
    double materialOne;  // share of pixels with material id 1
};

// Paints the pixels and, when the bitmap has them, the object-id and material-id channels.
// Sky (a smooth gradient), hills (gentle texture), ground (strong noise), two flat walls, and four
// shaded objects: ids 1 to 4, materials 1, 2, 3 and 1, together about 15 % of the frame.
SceneCoverage PaintScene(Bitmap* bitmap, uint16_t width, uint16_t height);

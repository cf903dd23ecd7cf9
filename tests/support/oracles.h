// The filters' rules written plainly, once, as the references tests compare whole frames with.
#pragma once

// Outline's rule for one pixel of the frame's inner rows and columns (1 .. n-2): it carries the
// selected id and at least one of its four neighbours does not. selected(x, y) tells whether the
// pixel at (x, y) carries the id.
template <class Selected>
bool OnOutline(const Selected& selected, int x, int y) {
    return selected(x, y) && !(selected(x - 1, y) && selected(x + 1, y) && selected(x, y - 1) && selected(x, y + 1));
}

// Calls paint(x, y) for every pixel Outline paints in a frame of width x height; the outermost rows
// and columns are never painted.
template <class Selected, class Paint>
void ForEachOutlinePixel(int width, int height, const Selected& selected, const Paint& paint) {
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x)
            if (OnOutline(selected, x, y)) paint(x, y);
}

/*
 * Paints a synthetic landscape with a few shaded objects, together with matching object and
 * material ids. Every pixel is computed from its position alone: a background band first, then
 * walls, then objects that overwrite what lies behind them. Randomness comes from an integer hash
 * with fixed seeds, so a given frame size yields the same picture on each run. While painting, it
 * counts the pixels that carry ids and returns them as shares of the frame.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>

namespace {

// Relies on unsigned arithmetic wrapping around. The shifts carry high bits into the low ones, so
// that neighbouring coordinates give unrelated values.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// In [-1, 1).
double Signed(uint32_t h) { return static_cast<double>(h) / 2147483648.0 - 1.0; }

// Smooth lattice noise in [-1, 1); cell is the lattice spacing in pixels.
double ValueNoise(double x, double y, double cell, uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    const double ix = std::floor(fx), iy = std::floor(fy);
    const double tx = fx - ix, ty = fy - iy;
    // The smoothstep weights have zero slope at 0 and 1, so the noise shows no creases along the
    // lattice lines.
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    // Going through int64_t makes a negative cell index wrap to a uint32_t; converting a negative
    // double directly would be undefined.
    const auto cx = static_cast<uint32_t>(static_cast<int64_t>(ix));
    const auto cy = static_cast<uint32_t>(static_cast<int64_t>(iy));
    const double a = Signed(Hash(cx, cy, seed)), b = Signed(Hash(cx + 1, cy, seed));
    const double c = Signed(Hash(cx, cy + 1, seed)), d = Signed(Hash(cx + 1, cy + 1, seed));
    // Blends along x on the upper and lower lattice edges, then between the two along y.
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Clamps before the cast, because converting a double outside the range of uint16_t is undefined.
// Fractions are cut off.
uint16_t Channel(double v) { return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0)); }

struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Lambert shading of an ellipsoid seen from the front, lit from the upper left; du, dv in [-1, 1].
double SphereShade(double du, double dv) {
    // Height of the unit sphere above (du, dv). The max keeps rounding, or a point outside the
    // circle, from reaching sqrt as a negative number.
    const double dz = std::sqrt(std::max(0.0, 1 - du * du - dv * dv));
    const double light = (-0.45 * du - 0.55 * dv + 0.70 * dz);
    // The side facing away keeps 0.25 of the light. At the centre dz is 1, light is 0.70 and the
    // shade is 0.25 + 0.75 * 0.70 = 0.775.
    return 0.25 + 0.75 * std::max(0.0, light);
}

// Sets du and dv even on a miss; they are the offsets from the centre in radii, ready for
// SphereShade after a hit.
bool InEllipse(double u, double v, double cu, double cv, double ru, double rv, double& du, double& dv) {
    du = (u - cu) / ru;
    dv = (v - cv) / rv;
    return du * du + dv * dv < 1;
}

// The right and lower edges are excluded, so rectangles that share an edge do not overlap.
bool InRect(double u, double v, double u0, double v0, double u1, double v1) {
    return u >= u0 && u < u1 && v >= v0 && v < v1;
}

}  // namespace

SceneCoverage PaintScene(Bitmap* bitmap, uint16_t width, uint16_t height) {
    BMM_Color_64* pixels = BitmapHost::Pixels(bitmap);
    uint16_t* objectIds = BitmapHost::ObjectChannel(bitmap);
    uint8_t* materialIds = BitmapHost::MaterialChannel(bitmap);
    int64_t withObject = 0, withMaterial = 0, objectOne = 0, materialOne = 0;
    // Texture scales follow the frame, so both sizes show the same picture.
    const double scale = height / 2160.0;

    for (int y = 0; y < height; ++y) {
        // Positions are taken at pixel centres as fractions of the frame, which keeps the layout
        // independent of its size.
        const double v = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            // Grain is hashed per pixel and does not follow scale, so it stays one pixel fine at
            // any frame size.
            const double grain = Signed(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 7));
            Rgb colour;
            uint16_t alpha = 65535;
            uint16_t object = 0;
            uint8_t material = 0;
            double du, dv;

            if (v < 0.42) {
                // Sky: smooth, no grain, with a soft glow; background, so no alpha.
                colour = Mix({14000, 21000, 43000}, {21000, 28000, 47000}, v / 0.42);
                const double glow = std::exp(-((u - 0.8) * (u - 0.8) * 8 + (v - 0.1) * (v - 0.1) * 20));
                colour = Mix(colour, {52000, 46000, 30000}, 0.5 * glow);
                alpha = 0;
            } else if (v < 0.6) {
                // Hills: gentle texture, faint grain.
                const double n = ValueNoise(x, y, 180 * scale, 1) * 0.7 + ValueNoise(x, y, 40 * scale, 2) * 0.3;
                colour = {17000 + 3000 * n, 26000 + 3500 * n, 15000 + 2000 * n};
                colour = {colour.r + 40 * grain, colour.g + 40 * grain, colour.b + 40 * grain};
            } else {
                // Ground: strong texture and render noise.
                const double n = ValueNoise(x, y, 60 * scale, 3) * 0.6 + ValueNoise(x, y, 12 * scale, 4) * 0.4;
                colour = {24000 + 7000 * n + 600 * grain, 19000 + 6000 * n + 550 * grain,
                          13000 + 4000 * n + 500 * grain};
            }

            // Flat walls.
            if (InRect(u, v, 0.62, 0.25, 0.90, 0.62)) colour = {30000, 29000, 27000};
            // Walls change only the colour. Where one stands before the sky its alpha stays 0, and
            // it carries no ids.
            if (InRect(u, v, 0.05, 0.35, 0.18, 0.60)) colour = {20000, 22000, 25000};

            // Objects, each shaded and grained; later ones in front.
            if (InRect(u, v, 0.90, 0.30, 0.915, 0.95)) {  // a pole
                // Half a sine wave across the pole's width: 0.6 at both edges, 1.0 in the middle.
                const double shade = 0.6 + 0.4 * std::sin((u - 0.90) / 0.015 * 3.14159);
                colour = {30000 * shade + 60 * grain, 30000 * shade + 60 * grain, 32000 * shade + 60 * grain};
                // Objects set alpha themselves, since the sky behind them left it at 0.
                object = 4, material = 1, alpha = 65535;
            }
            if (InEllipse(u, v, 0.36, 0.62, 0.115, 0.185, du, dv)) {  // a red ball
                const double shade = SphereShade(du, dv);
                colour = {52000 * shade + 150 * grain, 18000 * shade + 120 * grain, 12000 * shade + 100 * grain};
                object = 1, material = 1, alpha = 65535;
            }
            if (InRect(u, v, 0.45, 0.78, 0.62, 0.96)) {  // a box, lit across its face
                // Rises from 0.55 at the left edge to 0.95 at the right.
                const double shade = 0.55 + 0.4 * (u - 0.45) / 0.17;
                colour = {40000 * shade + 80 * grain, 36000 * shade + 80 * grain, 22000 * shade + 80 * grain};
                object = 3, material = 3, alpha = 65535;
            }
            if (InEllipse(u, v, 0.72, 0.75, 0.085, 0.15, du, dv)) {  // a blue ball
                const double shade = SphereShade(du, dv);
                colour = {10000 * shade + 100 * grain, 22000 * shade + 100 * grain, 50000 * shade + 150 * grain};
                object = 2, material = 2, alpha = 65535;
            }

            const size_t i = static_cast<size_t>(y) * width + x;
            pixels[i] = {Channel(colour.r), Channel(colour.g), Channel(colour.b), alpha};
            // Either id channel may be absent; the coverage is counted all the same.
            if (objectIds) objectIds[i] = object;
            if (materialIds) materialIds[i] = material;
            withObject += object != 0;
            withMaterial += material != 0;
            objectOne += object == 1;
            // Material 1 covers the pole as well as the red ball, so its share is not that of
            // object 1.
            materialOne += material == 1;
        }
    }
    // At least 1, so that an empty frame gives shares of 0 instead of dividing by zero.
    const double total = std::max(1.0, static_cast<double>(width) * height);
    return {withObject / total, withMaterial / total, objectOne / total, materialOne / total};
}

// What each filter must do with a case, written from the filters' documented behaviour and run on
// a simulated host with the same fault rules as the stand-in bmm.
#include "robust.h"

#include "oracles.h"
#include "records.h"

#include "../../ambient/ambient_settings.h"
#include "../../crunch/crunch_settings.h"
#include "../../lossy/lossy_settings.h"
#include "../../outline/outline_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace robust {
namespace {

// The stand-in bmm's rules, on a copy of the frame: counters first, then the injected fault, then the
// bounds of the frame.
class Host {
public:
    // An abortAt_ of 0 means no query is ever answered with an abort, so a fault of another kind
    // leaves the queries harmless. The frame's pixels are copied into the outcome, and reads and
    // writes then work on that copy.
    Host(const Case& c, const FrameData& frame)
        : plan_(PlanOf(c)), abortAt_(c.fault == FaultKind::AbortAtQuery ? c.faultAt : 0) {
        out_.pixels = frame.pixels;
        hasStore_ = c.frame == FrameKind::Store;
        // Without a store the size is 0 by 0, so a model that loops over rows does nothing and
        // sends no messages.
        width = hasStore_ ? c.width : 0;
        height = hasStore_ ? c.height : 0;
    }
    int width, height;
    bool hasStore() const { return hasStore_; }

    // Comparing count with width - x rather than x + count with width keeps the sum from
    // overflowing; x is already known not to be negative. With width 10 and x 7, a count of 3 fits
    // and 4 does not.
    bool Inside(int x, int y, int count) const {
        return y >= 0 && y < height && x >= 0 && count >= 0 && count <= width - x;
    }
    // Gives 1 on success and 0 on failure, like the calls below. Without a store the call is
    // neither counted nor recorded.
    int Read(int x, int y, int count, BMM_Color_64* to) {
        if (!hasStore_) return 0;
        // Counted and recorded before the fault test, so a failed call is in the outcome too and
        // the first call has number 1.
        ++out_.reads;
        out_.calls.push_back({HostCall::Read, x, y, count});
        if (out_.reads == plan_.readFailsAtCall || y == plan_.readFailsAtRow || !Inside(x, y, count)) return 0;
        std::copy_n(out_.pixels.data() + Index(x, y), count, to);
        return 1;
    }
    // Has its own counter and faults but takes its pixels from the same copy as Read, so it sees
    // what Write has already stored.
    int ReadAlt(int x, int y, int count, BMM_Color_64* to) {
        if (!hasStore_) return 0;
        ++out_.readAlts;
        out_.calls.push_back({HostCall::ReadAlt, x, y, count});
        if (out_.readAlts == plan_.readAltFailsAtCall || y == plan_.readAltFailsAtRow || !Inside(x, y, count)) return 0;
        std::copy_n(out_.pixels.data() + Index(x, y), count, to);
        return 1;
    }
    // Stores into the outcome's pixels, so the final frame is whatever was written before a run
    // stopped. A refused write changes no pixel.
    int Write(int x, int y, int count, const BMM_Color_64* from) {
        if (!hasStore_) return 0;
        ++out_.writes;
        out_.calls.push_back({HostCall::Write, x, y, count});
        if (out_.writes == plan_.writeFailsAtCall || y == plan_.writeFailsAtRow || !Inside(x, y, count)) return 0;
        std::copy_n(from, count, out_.pixels.data() + Index(x, y));
        return 1;
    }
    void Progress(int64_t done, int64_t total) {
        // The counters go in with the message, which fixes where it falls among the reads and
        // writes.
        out_.messages.push_back({PROGRESS_MESSAGE, static_cast<WPARAM>(done), static_cast<LPARAM>(total), out_.reads,
                                 out_.readAlts, out_.writes});
    }
    // The query; true when the host answers with an abort.
    bool AbortQuery() {
        out_.messages.push_back({ABORT_QUERY_MESSAGE, 0, 0, out_.reads, out_.readAlts, out_.writes});
        ++queries_;
        // With abortAt_ 3, queries 1 and 2 give false and query 3 gives true. The >= keeps every
        // query after it true as well.
        return abortAt_ > 0 && queries_ >= abortAt_;
    }
    // Both messages are recorded even when the answer is an abort, since the progress goes out
    // before the query.
    bool Report(int64_t done, int64_t total) {
        Progress(done, total);
        return AbortQuery();
    }
    // A reference to the live record, so a model may bind it early; it must copy it into the
    // expectation only after its last host call.
    Outcome& outcome() { return out_; }

private:
    // The cast comes before the multiplication so that the product is made in size_t, not int.
    // Callers test Inside first.
    size_t Index(int x, int y) const { return static_cast<size_t>(y) * width + x; }
    FaultPlan plan_;
    int64_t abortAt_;
    int64_t queries_ = 0;
    bool hasStore_ = false;
    Outcome out_;
};

// ---- Lossy: every spacing-th row, or column, filled.
Expectation Lossy(const Case& c, const FrameData& frame) {
    Expectation e;
    Host host(c, frame);
    const LossySettings s = RecordOf<LossySettings>(c.block);
    const int32_t spacing = s.spacing;
    const int32_t axis = s.axis;
    const BMM_Color_64 fill = s.fillColour;
    if (c.frame == FrameKind::NoSource) {
        host.outcome().result = 0;
    } else if (spacing < 1 || (axis != lossy::kHorizontal && axis != lossy::kVertical)) {
        e.tier = Tier::Unchanged;  // no lines are defined for these
        host.outcome().result = 0;
    } else {
        // Filling by rows visits only every spacing-th row; filling by columns visits every row
        // and fills some pixels of it.
        const bool rows = axis == lossy::kHorizontal;
        const int64_t step = rows ? spacing : 1;
        std::vector<BMM_Color_64> row(static_cast<size_t>(host.width));
        int result = 1;
        // The counter is 64 bits wide because spacing may be near the int32_t maximum, where
        // adding it to an int would overflow.
        for (int64_t y = 0; y < host.height; y += step) {
            const int line = static_cast<int>(y);
            // The order matters: an abort skips the read, so no read is recorded for that row.
            // Rows written earlier stay changed although the result is 0.
            if (host.Report(line, host.height - 1) || host.Read(0, line, host.width, row.data()) != 1) {
                result = 0;
                break;
            }
            // For columns with spacing 3 and width 8 this fills x = 0, 3 and 6. For rows it fills
            // the whole line.
            for (int64_t x = 0; x < host.width; x += rows ? 1 : spacing) row[static_cast<size_t>(x)] = fill;
            // The full row is written back in both modes, so a column case also records one write
            // of the whole width per row.
            if (host.Write(0, line, host.width, row.data()) != 1) {
                result = 0;
                break;
            }
        }
        host.outcome().result = result;
    }
    e.outcome = host.outcome();
    return e;
}

// ---- Outline: the selected id's outermost pixels inside rows and columns 1 .. n-2.
Expectation Outline(const Case& c, const FrameData& frame) {
    Expectation e;
    Host host(c, frame);
    const OutlineSettings s = RecordOf<OutlineSettings>(c.block);
    const bool material = s.channelMode == outline::kMaterialChannel;
    // The signed setting is compared as unsigned, so a negative id matches nothing: -1 becomes
    // 4294967295, far above any 8-bit or 16-bit id.
    const uint32_t selected = static_cast<uint32_t>(material ? s.materialId : s.objectId);
    const BMM_Color_64 colour = s.outlineColour;
    Outcome& out = host.outcome();
    // A missing channel counts as success with nothing to do: result 1, no messages and no host
    // calls.
    const bool hasChannel = host.hasStore() && (material ? c.materialChannel : c.objectChannel);
    if (c.frame == FrameKind::NoSource) {
        out.result = 0;
    } else if (!hasChannel) {
        out.result = 1;
    } else {
        const int w = host.width, h = host.height;
        // Looks at the frame's ids, which the writes do not touch, so outlining one row cannot
        // affect the next.
        const auto isSelected = [&](int x, int y) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint32_t id = material ? uint32_t{frame.materialIds[i]} : uint32_t{frame.objectIds[i]};
            return id == selected;
        };
        std::vector<BMM_Color_64> row(static_cast<size_t>(w));
        out.result = 1;
        // Leaving out the first and last rows keeps y - 1 and y + 1 inside the frame. Under three
        // rows the loop does not run and the result stays 1.
        for (int y = 1; y <= h - 2; ++y) {
            if (host.Report(y, h - 1) || host.Read(0, y, w, row.data()) != 1) {
                out.result = 0;
                break;
            }
            // With a width under 3 no pixel is recoloured, yet the row is still read and written
            // back, and both calls are recorded.
            for (int x = 1; x <= w - 2; ++x)
                if (OnOutline(isSelected, x, y)) row[static_cast<size_t>(x)] = colour;
            if (host.Write(0, y, w, row.data()) != 1) {
                out.result = 0;
                break;
            }
        }
    }
    e.outcome = out;
    return e;
}

// ---- Crunch: flat whole blocks become their average.
Expectation Crunch(const Case& c, const FrameData& frame) {
    Expectation e;
    Host host(c, frame);
    Outcome& out = host.outcome();
    const CrunchSettings s = RecordOf<CrunchSettings>(c.block);
    const int32_t bw = s.blockWidth, bh = s.blockHeight;
    const int32_t threshold = s.threshold;
    const int32_t quadMode = s.quadMode, scanMode = s.scanMode;
    if (c.frame == FrameKind::NoSource) {
        out.result = 0;
        e.outcome = out;
        return e;
    }
    // This must come before the averaging, which divides by the block's area.
    if (bw < 1 || bh < 1) {
        e.tier = Tier::Unchanged;
        out.result = 0;
        e.outcome = out;
        return e;
    }
    // Every block size follows the same rule: the suite's Crunch keeps no fixed store of samples.
    const int64_t d = int64_t{bw} * bh;
    const bool rgb = scanMode == crunch::kRgbScan;
    // Outside RGB mode a sample is the sum of three channels, so the threshold is tripled to
    // match: 10 per channel becomes 30. It is widened first so that tripling cannot overflow.
    const int64_t t = rgb ? threshold : 3 * int64_t{threshold};
    const int w = host.width, h = host.height;
    // In RGB mode q holds red, green and blue; otherwise q[0] holds their sum and the other two
    // are unused.
    struct Sample {
        int64_t q[3];
    };
    std::vector<Sample> samples;
    std::vector<BMM_Color_64> buffer(static_cast<size_t>(std::max(w, 1)));
    out.result = 1;
    for (int64_t by = 0; by < h && out.result; by += bh) {
        for (int64_t bx = 0; bx < w; bx += bw) {
            samples.clear();
            bool edge = false;
            // Reading stops at the first pixel outside the frame, but the reads before it are
            // recorded. With w = 10 and a block 4 wide at bx = 8, x = 8 and 9 of the first row are
            // read and then the block is given up.
            for (int64_t y = by; y < by + bh && !edge; ++y)
                for (int64_t x = bx; x < bx + bw; ++x) {
                    if (y >= h || x >= w) {
                        edge = true;
                        break;
                    }
                    // Pixels are read one at a time, so a read fault can strike inside a block.
                    // The model then returns at once, without the report that ends a block.
                    if (host.Read(static_cast<int>(x), static_cast<int>(y), 1, buffer.data()) != 1) {
                        out.result = 0;
                        e.outcome = out;
                        return e;
                    }
                    const BMM_Color_64 p = buffer[0];
                    samples.push_back(rgb ? Sample{{p.r, p.g, p.b}} : Sample{{int64_t{p.r} + p.g + p.b, 0, 0}});
                }
            // A block that crosses the right or bottom edge keeps its pixels but is still reported
            // below.
            if (!edge) {
                const int quantities = rgb ? 3 : 1;
                bool flat = true;
                // Blocks of one pixel, and other values of quadMode, skip the test and count as
                // flat whatever the threshold.
                if (d >= 2 && (quadMode == crunch::kSmoothedQuads || quadMode == crunch::kRoughQuads)) {
                    for (int q = 0; q < quantities && flat; ++q) {
                        // Take samples 100, 90 and 115 with a limit of 20. Smoothed gives 115 - 90
                        // = 25, not flat; rough gives 115 - 100 = 15, flat, since samples below
                        // the first do not count there.
                        int64_t low = samples[0].q[q], high = samples[0].q[q];
                        for (const Sample& s : samples) low = std::min(low, s.q[q]), high = std::max(high, s.q[q]);
                        // Smoothed: every ordered pair; rough: every sample against the first.
                        flat = quadMode == crunch::kSmoothedQuads ? high - low <= t : high - samples[0].q[q] <= t;
                    }
                }
                if (flat) {
                    int64_t sum[3] = {0, 0, 0};
                    int64_t i = 0;
                    for (int64_t y = by; y < by + bh; ++y)
                        for (int64_t x = bx; x < bx + bw; ++x, ++i) {
                            // The starting frame can be used here because blocks do not overlap:
                            // no earlier write has reached these pixels.
                            const BMM_Color_64 p = frame.pixels[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
                            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
                        }
                    // Starts from the last pixel read, the block's bottom right one, so anything
                    // the colour holds besides red, green and blue comes from there.
                    BMM_Color_64 average = buffer[0];
                    // Integer division drops the remainder: a sum of 7 over 4 pixels gives 1.
                    average.r = static_cast<uint16_t>(sum[0] / d);
                    average.g = static_cast<uint16_t>(sum[1] / d);
                    average.b = static_cast<uint16_t>(sum[2] / d);
                    buffer[0] = average;
                    for (int64_t y = by; y < by + bh; ++y)
                        for (int64_t x = bx; x < bx + bw; ++x)
                            if (host.Write(static_cast<int>(x), static_cast<int>(y), 1, buffer.data()) != 1) {
                                out.result = 0;
                                e.outcome = out;
                                return e;
                            }
                }
            }
            // Sent once per block, after its writes, so blocks in the same band repeat the same
            // position. An abort here leaves the block just written in place.
            if (host.Report(by, h - 1)) {
                out.result = 0;
                e.outcome = out;
                return e;
            }
        }
    }
    e.outcome = out;
    return e;
}

// trunc to a signed 32-bit integer, when the value has one.
bool Truncates(double value, int64_t& to) {
    // The bounds are one beyond the integer range because the fraction is dropped: 2147483647.9
    // still fits. The negated form also refuses NaN, and a refused value leaves the target as it
    // was.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    to = static_cast<int64_t>(value);
    return true;
}

// ---- Ambient: a tint from the frame or the settings, applied to the selected pixels.
Expectation Ambient(const Case& c, const FrameData& frame) {
    Expectation e;
    Host host(c, frame);
    Outcome& out = host.outcome();
    using namespace ambient;
    const AmbientSettings s = RecordOf<AmbientSettings>(c.block);
    const int32_t source = s.tintSource, blend = s.blendMode;
    const float brightness = s.brightness, fade = s.colourFade;
    const int32_t objectId = s.objectId, materialId = s.materialId;
    const int32_t applyTo = s.applyTo;
    const float opacity = s.solidOpacity;
    const BMM_Color_64 tintColour = s.tintColour;

    if (c.frame == FrameKind::NoSource) {
        out.result = 0;
        e.outcome = out;
        return e;
    }
    // Every applyTo other than the material buffer depends on the object channel, the entire view
    // included.
    const bool material = applyTo == kMaterialBuffer;
    if (!host.hasStore() || !(material ? c.materialChannel : c.objectChannel)) {
        out.result = 1;
        e.outcome = out;
        return e;
    }
    const int w = host.width, h = host.height;
    const uint32_t n = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    // Values are defined only for the documented modes, a fade of at least 1 and products that fit.
    bool defined = (source == kAverage || source == kHighest || source == kSingleColour) &&
                   (blend == kAdditive || blend == kSubtractive) && fade >= 1.0f;
    if (source == kAverage && n == 0) {
        e.tier = Tier::General;  // no average of no pixels
        out.result = 1;
        e.outcome = out;
        return e;
    }

    int result = 1;
    uint64_t sums[3] = {0, 0, 0};
    int32_t highest[3] = {0, 0, 0};
    std::vector<BMM_Color_64> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        // Two passes share one progress scale. With h = 4 the total is 6: this pass reports 0 to 3
        // and the second 3 to 6.
        if (host.Report(y, 2 * int64_t{h} - 2) || host.Read(0, y, w, row.data()) != 1) {
            // This ends only the measuring pass. The second pass still starts, with a tint from
            // the rows read so far, and the result stays 0. After an abort its first report is
            // answered with an abort too, so it ends there.
            result = 0;
            break;
        }
        for (const BMM_Color_64& p : row) {
            const uint16_t ch[3] = {p.r, p.g, p.b};
            for (int k = 0; k < 3; ++k) {
                if (source == kAverage) sums[k] += ch[k];
                if (source == kHighest && ch[k] > highest[k]) highest[k] = ch[k];
            }
        }
    }
    int64_t tint[3] = {0, 0, 0};
    const uint16_t colour[3] = {tintColour.r, tintColour.g, tintColour.b};
    for (int k = 0; k < 3; ++k) {
        // The divisor is not zero, since an average over no pixels has already returned. It is the
        // whole frame's pixel count even when the first pass stopped early.
        if (source == kAverage) tint[k] = static_cast<int64_t>(sums[k] / n);
        if (source == kHighest && !Truncates(static_cast<double>(highest[k]) * double{opacity}, tint[k]))
            defined = false;
        if (source == kSingleColour && !Truncates(static_cast<double>(colour[k]) * double{opacity}, tint[k]))
            defined = false;
    }
    // The tint was already cut to an integer, so there are two truncations: 3 with opacity 0.5
    // gives 1, and brightness 2 then gives 2, not 3.
    int64_t scaled[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
        if (!Truncates(static_cast<double>(tint[k]) * double{brightness}, scaled[k])) defined = false;

    e.mayChange.assign(static_cast<size_t>(w) * h, 0);
    std::vector<BMM_Color_64> buffer(static_cast<size_t>(w) * h);
    bool stopped = false;
    for (int y = 0; y < h && !stopped; ++y) {
        BMM_Color_64* line = buffer.data() + static_cast<size_t>(y) * w;
        // A whole row is read before any of its pixels is written, so the tint is applied once to
        // each pixel.
        if (host.Report(h - 1 + int64_t{y}, 2 * int64_t{h} - 2) || host.ReadAlt(0, y, w, line) != 1) {
            result = 0;
            break;
        }
        for (int x = 0; x < w; ++x) {
            BMM_Color_64& p = line[x];
            uint16_t* ch[3] = {&p.r, &p.g, &p.b};
            // When the values are not defined the pixels stay as read, but the writes below still
            // happen so that the calls can be compared.
            for (int k = 0; k < 3 && defined; ++k) {
                int64_t v = blend == kAdditive ? scaled[k] + *ch[k] : *ch[k] - scaled[k];
                // Clamping comes before the fade: 60000 + 10000 becomes 65535, and a fade of 2
                // then gives 32767. A fade of at least 1 keeps the quotient within 16 bits.
                v = std::clamp<int64_t>(v, 0, 65535);
                *ch[k] = static_cast<uint16_t>(static_cast<int64_t>(static_cast<double>(v) / double{fade}));
            }
            const size_t i = static_cast<size_t>(y) * w + x;
            const bool selected =
                applyTo == kEntireView ||
                (applyTo == kObjectBuffer && uint32_t{frame.objectIds[i]} == static_cast<uint32_t>(objectId)) ||
                (applyTo == kMaterialBuffer && uint32_t{frame.materialIds[i]} == static_cast<uint32_t>(materialId));
            // A failed write neither stops the pass nor changes the result; that pixel is just not
            // marked as changeable.
            if (selected && host.Write(x, y, 1, &p) == 1) e.mayChange[i] = 1;
        }
    }
    out.result = result;
    // Only the colours are released here; the messages and host calls recorded above still bind.
    if (!defined) e.tier = Tier::WrittenPixels;
    e.outcome = out;
    return e;
}

}  // namespace

Expectation Model(const Case& c, const FrameData& frame) {
    switch (c.filter) {
        case Filter::Ambient: return Ambient(c, frame);
        case Filter::Crunch: return Crunch(c, frame);
        case Filter::Outline: return Outline(c, frame);
        case Filter::Lossy: return Lossy(c, frame);
    }
    // Reached only by a value outside the enumeration; it gives a default expectation with result
    // -1.
    return {};
}

}  // namespace robust

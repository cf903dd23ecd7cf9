// Property cases for the four filters: a random stored block, frame and host fault per case, each
// reproducible from (seed, plug-in, index) alone, and a model of what the filter must do with it.
#pragma once

#include "bmm_host.h"
#include "bmm_probe.h"
#include "host_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace robust {

enum class Filter { Ambient, Crunch, Outline, Lossy };
constexpr Filter kFilters[] = {Filter::Ambient, Filter::Crunch, Filter::Outline, Filter::Lossy};
const char* FilterName(Filter filter);  // "ambient", ...
const char* FilterFile(Filter filter);  // "Korvo-Ambient.flt", ...
bool FilterFromName(const std::string& name, Filter& filter);
size_t BlockSize(Filter filter);

constexpr uint64_t kDefaultSeed = 0x4B6F72766F0A;

// splitmix64: small, fast, and the same on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    int32_t Between(int32_t low, int32_t high) {  // inclusive
        return static_cast<int32_t>(
            low + static_cast<int64_t>(Next() % (static_cast<uint64_t>(high - static_cast<int64_t>(low)) + 1)));
    }
    bool Chance(uint32_t percent) { return Below(100) < percent; }

private:
    uint64_t state_;
};

enum class FaultKind : uint8_t {
    None,
    ReadAtCall,
    ReadAltAtCall,
    WriteAtCall,
    ReadAtRow,
    ReadAltAtRow,
    WriteAtRow,
    AbortAtQuery,  // that query and every later one answer "abort"
};
const char* FaultName(FaultKind kind);

enum class FrameKind : uint8_t { Store, NoStore, NoSource };

// How the pixels and ids of a frame are drawn; see FillFrame.
enum class PixelMode : uint8_t { Random, NearFlat, FewColours, Extremes };
enum class IdMode : uint8_t { Random, Rectangles, Solid };

struct Case {
    Filter filter = Filter::Lossy;
    uint64_t seed = kDefaultSeed;
    uint64_t index = 0;
    std::vector<uint8_t> block;  // the stored record, magic first
    FrameKind frame = FrameKind::Store;
    int width = 0, height = 0;
    bool objectChannel = false, materialChannel = false;
    PixelMode pixels = PixelMode::Random;
    uint32_t pixelSpread = 0;  // NearFlat: the largest step from the base colour
    IdMode ids = IdMode::Random;
    uint32_t selectedObject = 0, selectedMaterial = 0;  // the id values the map favours
    uint64_t fillSeed = 0;
    FaultKind fault = FaultKind::None;
    int64_t faultAt = 0;  // call (1-based), row, or query (1-based)
};

// The case of this index: everything follows from (seed, filter, index).
Case DrawCase(Filter filter, uint64_t seed, uint64_t index);
// Seed, plug-in, block bytes, frame, fault and the command line that runs the case again.
std::string Describe(const Case& c);

// The frame a case starts from.
struct FrameData {
    std::vector<BMM_Color_64> pixels;
    std::vector<uint16_t> objectIds;  // empty when the channel is absent
    std::vector<uint8_t> materialIds;
};
FrameData FillFrame(const Case& c);

FaultPlan PlanOf(const Case& c);

// One message the filter sent, with the host calls made before it.
struct Sent {
    UINT id;
    WPARAM wParam;
    LPARAM lParam;  // 0 for abort queries
    int64_t reads, readAlts, writes;
    bool operator==(const Sent& other) const {
        return id == other.id && wParam == other.wParam && lParam == other.lParam && reads == other.reads &&
               readAlts == other.readAlts && writes == other.writes;
    }
};

// What a run gave (the real filter) or must give (the model).
struct Outcome {
    int result = -1;
    std::vector<BMM_Color_64> pixels;
    std::vector<Sent> messages;
    std::vector<HostCall> calls;  // every read and write, failed ones included, in order
    int64_t reads = 0, readAlts = 0, writes = 0;
};

// How far the model binds. Exact: every pixel, message and host call as modelled.
enum class Tier {
    Exact,
    // The messages and host calls as modelled; only the modelled pixels may change, red, green and blue
    // to any value (the settings leave the new values to the implementation).
    WrittenPixels,
    // Settings the filter cannot work with: the frame stays unchanged; messages well-formed.
    Unchanged,
    // Nothing beyond the general rules (result 0 or 1, well-formed messages, the stop rules).
    General,
};

struct Expectation {
    Tier tier = Tier::Exact;
    Outcome outcome;
    std::vector<uint8_t> mayChange;  // WrittenPixels: the pixels the filter writes
};

Expectation Model(const Case& c, const FrameData& frame);

// Runs a case on a loaded plug-in and checks it; an empty text when it passes, else what failed.
class ImageFilterFactory {
public:
    virtual ImageFilter* Create() = 0;
    virtual ~ImageFilterFactory() = default;
};
// How the cases of a run spread: by tier, and how many of their faults and aborts really fired.
struct Coverage {
    uint64_t tiers[4] = {};
    uint64_t faultsFired = 0, abortsFired = 0, succeeded = 0;
};
std::string RunCase(const Case& c, ImageFilterFactory& factory, HWND window, Coverage* coverage = nullptr);

// The message-recording progress window a run reports to; one per thread.
HWND CreateRecordingWindow();

}  // namespace robust

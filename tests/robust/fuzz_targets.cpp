// What a case runs: the frame and id-map readers on the case's bytes, or a plug-in loading the
// case's settings block as flthost loads a settings file and then processing a small frame.
// The rules: no crash, trap or escaped exception; a failure says what is wrong on one line; a
// frame taken as good has the size its header gave and every buffer of that size.
#include "fuzz.h"
#include "guarded_heap.h"
#include "harness.h"
#include "image_io.h"

#include <cstring>
#include <exception>
#include <memory>

namespace fuzz {
namespace {

std::string CheckError(const std::string& error) {
    if (error.empty()) return "refused without a message";
    if (error.find_first_of("\r\n") != std::string::npos) return "a message of more than one line: " + error;
    return {};
}

std::string CheckSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxFrameSide || height > kMaxFrameSide)
        return "taken as good at " + std::to_string(width) + " x " + std::to_string(height);
    return {};
}

std::string ReadFrameCase(const Bytes& input, bool& decoded) {
    Frame frame;
    std::string error;
    decoded = DecodeFrame(input, frame, error);
    if (!decoded) return CheckError(error);
    if (std::string fault = CheckSize(frame.width, frame.height); !fault.empty()) return fault;
    const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
    if (frame.pixels.size() != pixels) return "a frame whose pixels are not width x height";
    if (frame.hasObjectIds && frame.objectIds.size() != pixels) return "object ids not of the frame's size";
    if (frame.hasMaterialIds && frame.materialIds.size() != pixels) return "material ids not of the frame's size";
    return {};
}

std::string ReadIdMapCase(const Bytes& input, int variant, bool& decoded) {
    IdMap map;
    std::string error;
    decoded = DecodeIdMap(input, variant ? IdKind::Material : IdKind::Object, map, error);
    if (!decoded) return CheckError(error);
    if (std::string fault = CheckSize(map.width, map.height); !fault.empty()) return fault;
    if (map.ids.size() != static_cast<size_t>(map.width) * map.height) return "an id map whose ids are not width x height";
    if (variant)
        for (uint16_t id : map.ids)
            if (id > 255) return "a material id above 255";
    return {};
}

// The plug-ins stay loaded for the whole run, their own heaps guarded.
struct LoadedPlugins {
    LoadedPlugins() {
        for (const std::string& file : PluginFiles()) {
            plugins.push_back(std::make_unique<Plugin>(file));
            robust::GuardHeapOf(plugins.back()->module());
        }
    }
    std::vector<std::unique_ptr<Plugin>> plugins;
};

uint32_t Hash(const Bytes& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

std::string SettingsCase(const Bytes& block, int variant, bool& decoded) {
    static LoadedPlugins loaded;
    decoded = false;
    if (variant < 0 || static_cast<size_t>(variant) >= loaded.plugins.size()) return "no such plug-in";
    const Plugin& plugin = *loaded.plugins[variant];
    if (!plugin.descriptor()) return "the plug-in cannot be loaded";
    FilterPtr filter = plugin.Create();
    if (!filter) return "the plug-in made no filter";
    if (block.size() != filter->SettingsSize()) return {};  // flthost refuses the file by its size
    // The block in a buffer of its own size, as flthost reads the file, its end at a guard page.
    auto* copy = static_cast<uint8_t*>(robust::GuardedHeapAllocateExact(block.size()));
    if (!copy) return "no memory for the block";
    if (!block.empty()) std::memcpy(copy, block.data(), block.size());
    const int loadedBlock = filter->LoadSettings(copy);
    robust::GuardedHeapFree(copy);
    if (loadedBlock != 1) return {};
    decoded = true;
    // A small frame with both id channels, its size and ids chosen by the bytes so a replay is the same.
    const uint32_t h = Hash(block);
    TestFrame frame(static_cast<uint16_t>(1 + h % 23), static_cast<uint16_t>(1 + (h >> 8) % 19));
    frame.FillPattern(h);
    uint16_t* objects = frame.AddObjectChannel();
    uint8_t* materials = frame.AddMaterialChannel();
    const size_t n = static_cast<size_t>(frame.width()) * frame.height();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = (h >> (i % 24)) + static_cast<uint32_t>(i / 3);
        objects[i] = static_cast<uint16_t>(v % 4 == 3 ? 65535 : v % 4);
        materials[i] = static_cast<uint8_t>(v % 3 == 2 ? 255 : v % 3);
    }
    ProgressWindow window;
    filter->SetSource(frame.bitmap());
    filter->Process(window.handle());
    filter->SetSource(nullptr);
    return {};
}

}  // namespace

std::string RunCase(const Case& c, bool& decoded) {
    decoded = false;
    try {
        // A copy of exactly its own size: the readers take a vector, whose block ends at the guard.
        const Bytes input(c.bytes.begin(), c.bytes.end());
        switch (c.format) {
            case Format::Png:
            case Format::Exr: return ReadFrameCase(input, decoded);
            case Format::IdMap: return ReadIdMapCase(input, c.variant, decoded);
            case Format::Settings: return SettingsCase(input, c.variant, decoded);
        }
    } catch (const std::exception& e) {
        return std::string("an exception escaped: ") + e.what();
    } catch (...) {
        return "an exception escaped";
    }
    return "no such format";
}

Case DrawCase(Format format, uint64_t seed, uint64_t index) {
    Case c;
    c.format = format;
    c.seed = seed;
    c.index = index;
    Random r(seed * 0x100000001B3ull ^ (static_cast<uint64_t>(format) + 1) * 0x9E3779B97F4A7C15ull ^ index * 0xD6E8FEB86659FD93ull);
    const std::vector<Seed>& seeds = Seeds(format);
    if (seeds.empty()) return c;
    const Seed& s = seeds[r.Below(static_cast<uint32_t>(seeds.size()))];
    c.bytes = s.bytes;
    c.variant = format == Format::IdMap ? static_cast<int>(r.Below(2)) : s.variant;
    c.how = s.name + ":";
    std::string how;
    for (int step = 0, steps = 1 + static_cast<int>(r.Below(r.Percent(70) ? 2 : 6)); step < steps; ++step) {
        const bool aware = r.Percent(60);
        const bool exr = c.bytes.size() >= 4 && c.bytes[0] == 0x76 && c.bytes[1] == 0x2F;
        if (!aware) MutateBlindly(c.bytes, r, how);
        else if (format == Format::Settings) MutateSettings(c.bytes, r, how);
        else if (exr) MutateExr(c.bytes, r, how);
        else MutatePng(c.bytes, r, how);
    }
    c.how += " " + how;
    return c;
}

const char* FormatName(Format format) {
    switch (format) {
        case Format::Png: return "png";
        case Format::Exr: return "exr";
        case Format::IdMap: return "idmap";
        case Format::Settings: return "settings";
    }
    return "?";
}

bool FormatFromName(const std::string& name, Format& format) {
    for (Format f : kFormats)
        if (name == FormatName(f)) {
            format = f;
            return true;
        }
    return false;
}

}  // namespace fuzz

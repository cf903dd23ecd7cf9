// What a case runs: the frame and id-map readers on the case's bytes, or flthost's whole run (in
// process) with the case as its settings file or its input frame.
// The rules: no crash, trap or escaped exception; a failure says what is wrong on one line; a
// frame taken as good has the size its header gave and every buffer of that size.
#include "flthost.h"
#include "fuzz.h"
#include "guarded_heap.h"
#include "harness.h"
#include "image_files.h"
#include "image_format.h"
#include "png_maker.h"
#include "test_files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace fuzz {
namespace {

// A refusal must say why. Its text may hold what the file holds (a channel's name, a chunk's type):
// flthost escapes control characters when it prints, and the whole run checks the one line.
std::string CheckError(const std::string& error) { return error.empty() ? "refused without a message" : std::string(); }

std::string CheckSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        return "taken as good at " + std::to_string(width) + " x " + std::to_string(height);
    return {};
}

// Where a streamed reader decodes to: blocks of exactly the size asked, each ending at a guard page.
class GuardedFrame final : public FrameTarget {
public:
    GuardedFrame() = default;
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;
    ~GuardedFrame() override {
        for (void* block : blocks_) robust::GuardedHeapFree(block);
    }
    BMM_Color_64* Pixels(uint32_t w, uint32_t h) override {
        if (asked) fault = "the frame's pixels asked for twice";
        asked = true;
        width = w, height = h;
        return static_cast<BMM_Color_64*>(Take(size_t{w} * h * sizeof(BMM_Color_64)));
    }
    uint16_t* ObjectIds() override { return static_cast<uint16_t*>(Ids(2)); }
    uint8_t* MaterialIds() override { return static_cast<uint8_t*>(Ids(1)); }

    bool asked = false;
    uint32_t width = 0, height = 0;
    std::string fault;

private:
    void* Ids(size_t bytes) {
        if (!asked) fault = "ids asked for before the pixels";
        return Take(size_t{width} * height * bytes);
    }
    void* Take(size_t bytes) {
        void* block = robust::GuardedHeapAllocateExact(bytes);
        if (block) blocks_.push_back(block);
        return block;
    }
    std::vector<void*> blocks_;
};

// The case's bytes in a block of their own size, its end at a guard page, as a ByteSource.
class GuardedInput {
public:
    explicit GuardedInput(const Bytes& bytes)
        : block_(static_cast<uint8_t*>(robust::GuardedHeapAllocateExact(bytes.size()))) {
        if (block_ && !bytes.empty()) std::memcpy(block_, bytes.data(), bytes.size());
        source_ = MemorySource(block_, block_ ? bytes.size() : 0);
    }
    ~GuardedInput() { robust::GuardedHeapFree(block_); }
    GuardedInput(const GuardedInput&) = delete;
    GuardedInput& operator=(const GuardedInput&) = delete;
    const ByteSource& source() const { return *source_; }

private:
    uint8_t* block_;
    std::unique_ptr<ByteSource> source_;
};

uint32_t Hash(const Bytes& bytes) {
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
    return h;
}

// The readers behind the one dispatcher, on a MemorySource; both id passes asked for.
std::string ReadFrameCase(const Bytes& bytes, bool& decoded, std::string& error) {
    GuardedInput input(bytes);
    GuardedFrame frame;
    ImageInfo info;
    ReadRequest request;
    request.objectIds = request.materialIds = true;
    // Most cases on one thread (a thread's start is slow under Wine); one in eight on every core.
    request.threads = Hash(bytes) % 8 == 0 ? 0 : 1;
    decoded = ReadFrame(input.source(), request, frame, info, error);
    if (!frame.fault.empty()) return frame.fault;
    if (!decoded) return CheckError(error);
    if (!frame.asked) return "taken as good without asking for its pixels";
    if (frame.width != info.width || frame.height != info.height)
        return "pixels asked for at a size other than the header's";
    return CheckSize(frame.width, frame.height);
}

// The id-map seeds are 11 x 6: the map is asked for at that size.
std::string ReadIdMapCase(const Bytes& bytes, int variant, bool& decoded, std::string& error) {
    GuardedInput input(bytes);
    constexpr uint32_t kWidth = 11, kHeight = 6;
    void* ids = robust::GuardedHeapAllocateExact(kWidth * kHeight * (variant ? 1 : 2));
    if (!ids) return "no memory for the id map";
    decoded = ReadIdMap(input.source(), variant ? IdPass::Material : IdPass::Object, "", kWidth, kHeight, ids, error);
    robust::GuardedHeapFree(ids);
    return decoded ? std::string() : CheckError(error);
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

// flthost's whole run in process, in a folder of this process's own: the case's file beside fixed
// ones, its errors caught from the C runtime's stderr. The rules of a run: exit status 0, 1 or 2;
// a failure says why on stderr, an exit 2 in one line; a failed run leaves no output and no
// temporary file behind.
class RunFolder {
public:
    RunFolder() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        dir_ = std::string(temp) + "korvo-fuzz-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir_.c_str(), nullptr);
        const std::vector<BMM_Color_64> frame(12 * 9, BMM_Color_64{40000, 20000, 1000, 65535});
        std::vector<uint16_t> objects(12 * 9), materials(12 * 9);
        for (size_t i = 0; i < objects.size(); ++i)
            objects[i] = static_cast<uint16_t>(i % 7 < 3 ? 1 : i % 5), materials[i] = static_cast<uint16_t>(i % 3);
        std::vector<uint16_t> samples;
        for (const BMM_Color_64& p : frame) samples.insert(samples.end(), {p.r, p.g, p.b, p.a});
        using png_maker::Image;
        WriteBytes(Path("frame.png"), png_maker::Encode(Image{12, 9, 16, png_maker::kRgba, false, samples, {}, {}}));
        WriteBytes(Path("objects.png"), png_maker::Encode(Image{12, 9, 16, png_maker::kGrey, false, objects, {}, {}}));
        WriteBytes(Path("materials.png"),
                   png_maker::Encode(Image{12, 9, 8, png_maker::kGrey, false, materials, {}, {}}));
        fixed_ = FolderContents(dir_);
        errors_ = Path("stderr.txt");
    }
    ~RunFolder() { RemoveFolder(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

    // Runs flthost with these arguments after writing the case's file; empty when the rules held.
    std::string Run(std::vector<std::string> args, const std::string& caseFile, const Bytes& bytes, bool& succeeded,
                    std::string& err) {
        if (!WriteBytes(Path(caseFile), bytes)) return "cannot write " + caseFile;
        args.insert(args.begin(), "flthost");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(stderr);
        const int saved = _dup(2);
        const int file = _open(errors_.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        _dup2(file, 2);
        _close(file);
        const int status = FlthostMain(static_cast<int>(args.size()), argv.data());
        std::fflush(stderr);
        _dup2(saved, 2);
        _close(saved);
        err = ReadText(errors_);
        DeleteFileA(errors_.c_str());
        DeleteFileA(Path(caseFile).c_str());
        succeeded = status == 0;
        std::vector<std::string> left = FolderContents(dir_);
        const bool wrote = std::find(left.begin(), left.end(), "out.png") != left.end();
        DeleteFileA(Path("out.png").c_str());
        std::string fault;
        const size_t lines = static_cast<size_t>(std::count(err.begin(), err.end(), '\n'));
        if (status < 0 || status > 2) fault = "exit status " + std::to_string(status);
        else if (status == 0 && !wrote) fault = "exit status 0 without the output";
        else if (status != 0 && wrote) fault = "an output left after exit status " + std::to_string(status);
        else if (status != 0 && err.empty()) fault = "exit status " + std::to_string(status) + " and nothing on stderr";
        else if (status == 2 && (lines != 1 || err.back() != '\n'))
            fault = "exit status 2 with " + std::to_string(lines) + " lines on stderr";
        for (const std::string& name : FolderContents(dir_)) {
            if (std::find(fixed_.begin(), fixed_.end(), name) != fixed_.end()) continue;
            if (fault.empty()) fault = "the run left " + name + " behind";
            DeleteFileA(Path(name).c_str());
        }
        return fault.empty() ? fault : fault + " (stderr: " + err.substr(0, 300) + ")";
    }

private:
    std::string dir_, errors_;
    std::vector<std::string> fixed_;
};

RunFolder& Folder() {
    static RunFolder folder;
    return folder;
}

// The case's block as the settings file of a run of its plug-in on a small frame with both id maps.
std::string SettingsCase(const Bytes& block, int variant, bool& decoded) {
    static LoadedPlugins loaded;
    std::string err;
    if (variant < 0 || static_cast<size_t>(variant) >= loaded.plugins.size()) return "no such plug-in";
    RunFolder& f = Folder();
    return f.Run({"run", kit::ProgramFolder() + "\\" + PluginFiles()[variant], "--in", f.Path("frame.png"), "--out",
                  f.Path("out.png"), "--settings", f.Path("case.blk"), "--object-ids", f.Path("objects.png"),
                  "--material-ids", f.Path("materials.png")},
                 "case.blk", block, decoded, err);
}

// The case's bytes as the input frame of a run of the Object Outline, which takes ids from the frame.
std::string RunCaseFile(const Bytes& bytes, bool& decoded, std::string& err) {
    static LoadedPlugins loaded;
    RunFolder& f = Folder();
    const bool exr = bytes.size() >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2F;
    const std::string name = exr ? "case.exr" : "case.png";
    return f.Run({"run", kit::ProgramFolder() + "\\Outline.flt", "--in", f.Path(name), "--out", f.Path("out.png")},
                 name, bytes, decoded, err);
}


// The formats' own verdict on the bytes: what a reader must do with them (see fuzz_oracle.cpp).
struct Verdict {
    bool png = false, exr = false;
    std::string fault;  // empty: nothing wrong found
};

Verdict Judge(const Bytes& bytes) {
    Verdict v;
    v.png = bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P';
    v.exr = bytes.size() >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2F;
    v.fault = v.png ? PngFault(bytes) : v.exr ? ExrFault(bytes) : "neither PNG nor OpenEXR";
    return v;
}

// The reader's answer against the verdict. A valid PNG must be read (when a frame is asked for);
// anything with a fault must be refused.
std::string Against(const Verdict& v, bool decoded, bool validMustBeRead, const std::string& error) {
    if (v.fault.compare(0, std::strlen(kDoubt), kDoubt) == 0) return {};
    if (decoded && !v.fault.empty()) return "taken as good: " + v.fault;
    if (!decoded && validMustBeRead && v.png && v.fault.empty()) return "a valid PNG refused (" + error + ")";
    (void)error;
    return {};
}

// A JPEG or TIFF through its module: refused in one line, or taken and written again from what was
// kept (no oracle of the formats' rules here: what counts is no crash, no hang, no silent failure).
std::string ModuleCase(const ImageFormatModule& module, const Bytes& input, bool& decoded) {
    const std::unique_ptr<ByteSource> source = MemorySource(input.data(), input.size());
    struct Frame final : FrameTarget {
        BMM_Color_64* Pixels(uint32_t width, uint32_t height) override {
            if (uint64_t{width} * height > (uint64_t{1} << 24)) return nullptr;
            pixels.assign(size_t{width} * height, {});
            return pixels.data();
        }
        uint16_t* ObjectIds() override { return nullptr; }
        uint8_t* MaterialIds() override { return nullptr; }
        std::vector<BMM_Color_64> pixels;
    } frame;
    ImageInfo info;
    std::unique_ptr<KeptFile> kept;
    std::string error;
    decoded = module.read(*source, ReadRequest{}, frame, info, kept, error);
    if (!decoded) {
        if (error.empty()) return "refused without a word";
        for (char ch : error)
            if (static_cast<unsigned char>(ch) < 0x20) return "a refusal that is not one line: " + error;
        return {};
    }
    if (!kept) return "taken, but nothing kept";
    WriteJob job;
    job.width = info.width, job.height = info.height, job.pixels = frame.pixels.data(), job.kept = kept.get();
    MemorySink sink;
    if (!module.write(sink, job, WriteOptions{}, error)) return "taken, but not written again: " + error;
    return {};
}

}  // namespace

std::string RunCase(const Case& c, bool& decoded) {
    decoded = false;
    try {
        // A copy of exactly its own size: the readers take a vector, whose block ends at the guard.
        const Bytes input(c.bytes.begin(), c.bytes.end());
        std::string error, fault;
        switch (c.format) {
            case Format::Png:
            case Format::Exr: fault = ReadFrameCase(input, decoded, error); break;
            case Format::IdMap: fault = ReadIdMapCase(input, c.variant, decoded, error); break;
            case Format::Settings: return SettingsCase(input, c.variant, decoded);
            case Format::Run: fault = RunCaseFile(input, decoded, error); break;
            case Format::Jpeg: return ModuleCase(kJpegModule, input, decoded);
            case Format::Tiff: return ModuleCase(kTiffModule, input, decoded);
        }
        if (!fault.empty()) return fault;
        return Against(Judge(c.bytes), decoded, c.format != Format::IdMap, error);
    } catch (const std::exception& e) {
        return std::string("an exception escaped: ") + e.what();
    } catch (...) {
        return "an exception escaped";
    }
}

Case DrawCase(Format format, uint64_t seed, uint64_t index) {
    Case c;
    c.format = format;
    c.seed = seed;
    c.index = index;
    Random r(seed * 0x100000001B3ull ^ (static_cast<uint64_t>(format) + 1) * 0x9E3779B97F4A7C15ull ^
             index * 0xD6E8FEB86659FD93ull);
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
        else if (format == Format::Jpeg || format == Format::Tiff) MutateBlindly(c.bytes, r, how);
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
        case Format::Run: return "run";
        case Format::Jpeg: return "jpeg";
        case Format::Tiff: return "tiff";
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

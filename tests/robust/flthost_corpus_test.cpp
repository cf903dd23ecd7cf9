// flthost against a corpus of bad inputs: truncated and corrupt PNG and EXR files, headers that
// claim huge or empty frames, id maps of the wrong size, settings files of the wrong size or kind,
// missing files, and output folders that cannot take the result. Every one must end with exit
// status 2 and one line on stderr naming the file, and must leave the folder exactly as it was.
#include "harness.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Writing the corpus: small valid files first, then each spoiled in one way.

void Put32BigEndian(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(Bytes& png, const char* type, const Bytes& data) {
    Put32BigEndian(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32BigEndian(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

struct PngLayout {
    uint32_t width = 8, height = 6;    // as the header states them
    uint32_t rowsStored = 6;           // rows of samples in the data
    uint32_t pixelsPerRow = 8;
    uint8_t depth = 16, colourType = 6;  // 16-bit RGBA
};

int SamplesPerPixel(uint8_t colourType) { return colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1; }

Bytes Png(const PngLayout& layout) {
    const size_t rowBytes = 1 + static_cast<size_t>(layout.pixelsPerRow) * SamplesPerPixel(layout.colourType) * (layout.depth / 8);
    Bytes raw;
    for (uint32_t y = 0; y < layout.rowsStored; ++y) {
        raw.push_back(0);  // no row filter
        for (size_t i = 1; i < rowBytes; ++i) raw.push_back(static_cast<uint8_t>(y * 31 + i * 7));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32BigEndian(header, layout.width);
    Put32BigEndian(header, layout.height);
    header.insert(header.end(), {layout.depth, layout.colourType, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

Bytes GreyPng(uint32_t width, uint32_t height, uint8_t depth) {
    PngLayout layout;
    layout.width = layout.pixelsPerRow = width;
    layout.height = layout.rowsStored = height;
    layout.depth = depth;
    layout.colourType = 0;
    return Png(layout);
}

// Offset of a chunk's data in a PNG written by Png().
size_t ChunkData(const Bytes& png, const char* type) {
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at + 8;
        at += 12 + length;
    }
    return png.size();
}

void PutLittle(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutText(Bytes& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text) + 1); }

void PutAttribute(Bytes& out, const char* name, const char* type, const Bytes& value) {
    PutText(out, name);
    PutText(out, type);
    PutLittle(out, value.size(), 4);
    out.insert(out.end(), value.begin(), value.end());
}

struct ExrSpec {
    int32_t xMin = 0, yMin = 0, xMax = 7, yMax = 5;  // the data window as stated
    int rowsStored = 6, pixelsPerRow = 8;
    uint8_t compression = 0;                         // none
    std::vector<const char*> channels = {"A", "B", "G", "R"};
};

// A scanline OpenEXR of float samples, without compression; offsets[] gives where each row begins.
Bytes Exr(const ExrSpec& layout, size_t* offsetTable = nullptr) {
    Bytes exr = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
    Bytes channels;
    for (const char* name : layout.channels) {
        PutText(channels, name);
        PutLittle(channels, 2, 4);  // float
        PutLittle(channels, 0, 4);  // linear flag and reserved bytes
        PutLittle(channels, 1, 4);
        PutLittle(channels, 1, 4);
    }
    channels.push_back(0);
    PutAttribute(exr, "channels", "chlist", channels);
    PutAttribute(exr, "compression", "compression", {layout.compression});
    Bytes window;
    for (int32_t v : {layout.xMin, layout.yMin, layout.xMax, layout.yMax}) PutLittle(window, static_cast<uint32_t>(v), 4);
    PutAttribute(exr, "dataWindow", "box2i", window);
    PutAttribute(exr, "displayWindow", "box2i", window);
    PutAttribute(exr, "lineOrder", "lineOrder", {0});
    Bytes one;
    PutLittle(one, 0x3F800000, 4);
    PutAttribute(exr, "pixelAspectRatio", "float", one);
    PutAttribute(exr, "screenWindowCenter", "v2f", Bytes(8, 0));
    PutAttribute(exr, "screenWindowWidth", "float", one);
    exr.push_back(0);

    if (offsetTable) *offsetTable = exr.size();
    const size_t rowBytes = static_cast<size_t>(layout.pixelsPerRow) * layout.channels.size() * 4;
    size_t at = exr.size() + 8 * static_cast<size_t>(layout.rowsStored);
    for (int y = 0; y < layout.rowsStored; ++y) {
        PutLittle(exr, at, 8);
        at += 8 + rowBytes;
    }
    for (int y = 0; y < layout.rowsStored; ++y) {
        PutLittle(exr, static_cast<uint32_t>(layout.yMin + y), 4);
        PutLittle(exr, rowBytes, 4);
        for (size_t i = 0; i < rowBytes / 4; ++i) PutLittle(exr, 0x3F000000, 4);  // 0.5
    }
    return exr;
}

Bytes Cut(Bytes bytes, size_t length) {
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
}

Bytes Block(std::initializer_list<uint32_t> words) {
    Bytes block;
    for (uint32_t w : words) PutLittle(block, w, 4);
    return block;
}

// ---- Running flthost.

// A file beside the test program, quoted for a command line.
std::string Quoted(const std::string& name) {
    std::string text(1, '"');
    text.append(BinaryDir()).append("\\").append(name).push_back('"');
    return text;
}

struct Result {
    DWORD status = 0;
    std::string errors;
};

Result RunFlthost(const std::string& arguments) {
    Result result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {9999, "no pipe"};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::string command = "\"";
    command.append(BinaryDir()).append("\\flthost.exe\" ").append(arguments);
    if (!StartProcess(command.data(), startup, process)) {
        const DWORD fault = GetLastError();
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        CloseHandle(nul);
        return {9999, "cannot start flthost.exe (error " + std::to_string(fault) + ")"};
    }
    CloseHandle(writeEnd);
    // Read until the program has ended, not until the pipe's end: Wine's desktop process, started by
    // the program's first window, keeps the program's stderr open as long as this test runs.
    char buffer[4096];
    DWORD got = 0, waiting = 0;
    for (int ticks = 0; ticks < 6000; ++ticks) {
        const bool ended = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr) && waiting &&
               ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got)
            result.errors.append(buffer, got);
        if (ended) break;
    }
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(readEnd);
    CloseHandle(nul);
    return result;
}

// Every file under a folder, by relative name, with its bytes.
void ListFolder(const std::string& folder, const std::string& prefix, std::map<std::string, Bytes>& files) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            files[prefix + name + "\\"] = {};
            ListFolder(path, prefix + name + "\\", files);
            continue;
        }
        Bytes bytes;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            bytes.resize(GetFileSize(file, nullptr));
            DWORD got = 0;
            if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
            CloseHandle(file);
        }
        files[prefix + name] = bytes;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

void RemoveFolder(const std::string& folder) {
    std::map<std::string, Bytes> files;
    ListFolder(folder, "", files);
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const std::string path = folder + "\\" + it->first;
        if (!it->first.empty() && it->first.back() == '\\') RemoveDirectoryA(path.substr(0, path.size() - 1).c_str());
        else DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD wrote = 0;
    if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    CloseHandle(file);
}

// ---- The corpus.

struct Inputs {
    std::map<std::string, Bytes> files;  // written into the case's folder
    std::vector<std::string> folders;
};

struct BadInput {
    const char* name;
    const char* plugin;       // the plug-in the run loads
    std::function<void(Inputs&)> make;
    const char* arguments;    // with {dir} for the case's folder
    const char* culprit;      // the file the message must name
};

Bytes GoodPng() { return Png({}); }
Bytes GoodExr() { return Exr({}); }

void Frame(Inputs& in, Bytes frame, const char* name = "in.png") { in.files[name] = std::move(frame); }

std::vector<BadInput> Corpus() {
    std::vector<BadInput> corpus;
    const auto add = [&corpus](const char* name, const char* plugin, std::function<void(Inputs&)> make,
                               const char* arguments, const char* culprit) {
        corpus.push_back({name, plugin, std::move(make), arguments, culprit});
    };
    constexpr const char* kPng = "run {plugin} --in {dir}\\in.png --out {dir}\\out.png";
    constexpr const char* kExr = "run {plugin} --in {dir}\\in.exr --out {dir}\\out.png";

    // Truncated PNG: inside the signature, the header, the data, and only the end chunk missing.
    const Bytes png = GoodPng();
    const size_t idat = ChunkData(png, "IDAT");
    for (auto [name, length] : {std::pair{"PngEmpty", size_t{0}}, {"PngHalfSignature", size_t{4}},
                                {"PngSignatureOnly", size_t{8}}, {"PngInsideHeader", size_t{20}},
                                {"PngHeaderOnly", size_t{33}}, {"PngInsideData", idat + 10},
                                {"PngWithoutEnd", png.size() - 12}, {"PngLastByteMissing", png.size() - 1}})
        add(name, "lossy.flt", [png, length](Inputs& in) { Frame(in, Cut(png, length)); }, kPng, "in.png");

    // Corrupt PNG: a spoiled zlib stream, a spoiled header checksum, too few rows, an invalid format.
    add("PngBadZlibHeader", "lossy.flt", [png, idat](Inputs& in) {
        Bytes bad = png;
        bad[idat] = 0xFF, bad[idat + 1] = 0xFF;
        Frame(in, bad);
    }, kPng, "in.png");
    add("PngBadHeaderChecksum", "lossy.flt", [png](Inputs& in) {
        Bytes bad = png;
        bad[29] ^= 0xFF;
        Frame(in, bad);
    }, kPng, "in.png");
    add("PngTooFewRows", "lossy.flt", [](Inputs& in) { PngLayout s; s.rowsStored = 2; Frame(in, Png(s)); }, kPng, "in.png");
    add("PngPaletteOf16Bits", "lossy.flt", [](Inputs& in) { PngLayout s; s.colourType = 3; Frame(in, Png(s)); }, kPng, "in.png");
    add("NotAnImage", "lossy.flt", [](Inputs& in) {
        const char* text = "width=8 height=6\n";
        Frame(in, Bytes(text, text + std::strlen(text)));
    }, kPng, "in.png");

    // Headers that claim huge or empty frames (the data is a few bytes).
    for (auto [name, w, h] : {std::tuple{"PngHuge100000", 100000u, 100000u}, {"PngWiderThanAFrame", 65536u, 1u},
                              {"PngTallerThanAFrame", 1u, 65536u}, {"PngLargestFrame", 65535u, 65535u},
                              {"PngSizeAllOnes", 0xFFFFFFFFu, 0xFFFFFFFFu}, {"PngZeroWidth", 0u, 6u},
                              {"PngZeroHeight", 8u, 0u}, {"PngZeroBoth", 0u, 0u}})
        add(name, "lossy.flt", [w, h](Inputs& in) {
            PngLayout s;
            s.width = w, s.height = h;
            Frame(in, Png(s));
        }, kPng, "in.png");

    // EXR: truncated, corrupt offsets, unknown compression, huge, empty and inverted windows.
    size_t table = 0;
    const Bytes exr = Exr({}, &table);
    for (auto [name, length] : {std::pair{"ExrMagicOnly", size_t{4}}, {"ExrInsideHeader", size_t{40}},
                                {"ExrHeaderOnly", table}, {"ExrInsideOffsets", table + 12},
                                {"ExrInsideData", table + 48 + 30}, {"ExrLastByteMissing", exr.size() - 1}})
        add(name, "lossy.flt", [exr, length](Inputs& in) { Frame(in, Cut(exr, length), "in.exr"); }, kExr, "in.exr");
    add("ExrOffsetPastTheEnd", "lossy.flt", [exr, table](Inputs& in) {
        Bytes bad = exr;
        for (int i = 0; i < 8; ++i) bad[table + 16 + i] = i < 4 ? 0xFF : 0x00;
        Frame(in, bad, "in.exr");
    }, kExr, "in.exr");
    add("ExrRowSizeHuge", "lossy.flt", [exr, table](Inputs& in) {
        Bytes bad = exr;
        const size_t row = table + 48;
        for (int i = 0; i < 4; ++i) bad[row + 4 + i] = 0x7F;
        Frame(in, bad, "in.exr");
    }, kExr, "in.exr");
    add("ExrUnknownCompression", "lossy.flt", [](Inputs& in) { ExrSpec s; s.compression = 200; Frame(in, Exr(s), "in.exr"); },
        kExr, "in.exr");
    add("ExrNoChannels", "lossy.flt", [](Inputs& in) { ExrSpec s; s.channels = {}; Frame(in, Exr(s), "in.exr"); }, kExr,
        "in.exr");
    for (auto [name, x0, y0, x1, y1] :
         {std::tuple{"ExrHuge100000", 0, 0, 99999, 99999}, {"ExrWiderThanAFrame", 0, 0, 65535, 5},
          {"ExrWindowToTheLimit", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {"ExrZeroWidth", 5, 0, 4, 5},
          {"ExrInvertedWindow", 7, 5, 0, 0}})
        add(name, "lossy.flt", [x0, y0, x1, y1](Inputs& in) {
            ExrSpec s;
            s.xMin = x0, s.yMin = y0, s.xMax = x1, s.yMax = y1;
            Frame(in, Exr(s), "in.exr");
        }, kExr, "in.exr");

    // Id maps that do not fit the 8 x 6 frame, or cannot be read.
    constexpr const char* kObject = "run {plugin} --in {dir}\\in.png --out {dir}\\out.png --object-ids {dir}\\ids.png";
    for (auto [name, w, h] : {std::tuple{"ObjectIdsNarrower", 7u, 6u}, {"ObjectIdsShorter", 8u, 5u},
                              {"ObjectIdsTransposed", 6u, 8u}, {"ObjectIdsOnePixel", 1u, 1u}})
        add(name, "Outline.flt", [w, h](Inputs& in) {
            Frame(in, GoodPng());
            in.files["ids.png"] = GreyPng(w, h, 16);
        }, kObject, "ids.png");
    add("ObjectIdsTruncated", "Outline.flt", [](Inputs& in) {
        Frame(in, GoodPng());
        in.files["ids.png"] = Cut(GreyPng(8, 6, 16), 40);
    }, kObject, "ids.png");
    add("ObjectIdsMissing", "Outline.flt", [](Inputs& in) { Frame(in, GoodPng()); }, kObject, "ids.png");
    // Outline on the material channel (channel mode 1003).
    add("MaterialIdsWrongSize", "Outline.flt", [](Inputs& in) {
        Frame(in, GoodPng());
        in.files["ids.png"] = GreyPng(9, 6, 8);
        in.files["material.blk"] = Block({831, 1003, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF});
    }, "run {plugin} --in {dir}\\in.png --out {dir}\\out.png --settings {dir}\\material.blk --material-ids {dir}\\ids.png",
        "ids.png");

    // Settings files of the wrong size or kind.
    constexpr const char* kSettings = "run {plugin} --in {dir}\\in.png --out {dir}\\out.png --settings {dir}\\lossy.blk";
    const Bytes lossy = Block({911, 2, 1009, 0, 0});
    for (auto [name, length] : {std::pair{"SettingsEmpty", size_t{0}}, {"SettingsShort", size_t{19}},
                                {"SettingsMagicOnly", size_t{4}}})
        add(name, "lossy.flt", [lossy, length](Inputs& in) {
            Frame(in, GoodPng());
            in.files["lossy.blk"] = Cut(lossy, length);
        }, kSettings, "lossy.blk");
    add("SettingsLong", "lossy.flt", [lossy](Inputs& in) {
        Frame(in, GoodPng());
        Bytes longer = lossy;
        longer.push_back(0);
        in.files["lossy.blk"] = longer;
    }, kSettings, "lossy.blk");
    for (auto [name, magic] : {std::pair{"SettingsWrongMagic", 912u}, {"SettingsOtherFiltersMagic", 831u},
                               {"SettingsZeroMagic", 0u}})
        add(name, "lossy.flt", [magic](Inputs& in) {
            Frame(in, GoodPng());
            in.files["lossy.blk"] = Block({magic, 2, 1009, 0, 0});
        }, kSettings, "lossy.blk");
    add("SettingsMissing", "lossy.flt", [](Inputs& in) { Frame(in, GoodPng()); }, kSettings, "lossy.blk");

    // Missing files and outputs that cannot be written.
    add("InputMissing", "lossy.flt", [](Inputs&) {}, kPng, "in.png");
    add("OutputFolderMissing", "lossy.flt", [](Inputs& in) { Frame(in, GoodPng()); },
        "run {plugin} --in {dir}\\in.png --out {dir}\\nowhere\\out.png", "out.png");
    add("OutputFolderIsAFile", "lossy.flt", [](Inputs& in) {
        Frame(in, GoodPng());
        in.files["plain"] = {1, 2, 3};
    }, "run {plugin} --in {dir}\\in.png --out {dir}\\plain\\out.png", "out.png");
    add("OutputIsAFolder", "lossy.flt", [](Inputs& in) {
        Frame(in, GoodPng());
        in.folders.push_back("out.png");
    }, kPng, "out.png");
    return corpus;
}

std::string Replace(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    size_t done = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out += to;
        done = at + from.size();
    }
    return out.append(text, done, std::string::npos);
}

class FlthostBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(FlthostBadInput, ExitsWithTwoAndOneLineAndTouchesNothing) {
    const BadInput& bad = GetParam();
    const std::string dir = BinaryDir() + "\\flthost-corpus\\" + bad.name;
    RemoveFolder(dir);
    CreateDirectoryA((BinaryDir() + "\\flthost-corpus").c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
    Inputs inputs;
    bad.make(inputs);
    for (const std::string& folder : inputs.folders) CreateDirectoryA((dir + "\\" + folder).c_str(), nullptr);
    for (const auto& [name, bytes] : inputs.files) WriteBytes(dir + "\\" + name, bytes);
    std::map<std::string, Bytes> before;
    ListFolder(dir, "", before);

    const std::string arguments =
        Replace(Replace(bad.arguments, "{dir}", dir), "{plugin}", Quoted(bad.plugin));
    const Result result = RunFlthost(arguments);

    std::vector<std::string> problems;
    if (result.status != 2) problems.push_back("exit status " + std::to_string(result.status) + ", should be 2");
    std::string text = Replace(result.errors, "\r\n", "\n");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) problems.push_back("no message on stderr");
    if (std::count(text.begin(), text.end(), '\n') != 0) problems.push_back("more than one line on stderr");
    const size_t named = text.rfind(bad.culprit);
    if (named == std::string::npos) problems.push_back(std::string("the message does not name ") + bad.culprit);
    // The fault, not only the name: some words after the file's name.
    else if (text.size() - named < std::strlen(bad.culprit) + 8) problems.push_back("the message does not say what is wrong");

    std::map<std::string, Bytes> after;
    ListFolder(dir, "", after);
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) problems.push_back("flthost left " + name + " behind");
    for (const auto& [name, bytes] : before) {
        if (!after.count(name)) problems.push_back(name + " is gone");
        else if (after.at(name) != bytes) problems.push_back(name + " was changed");
    }

    std::string report = "flthost " + arguments + "\nstderr: " + text;
    for (const std::string& problem : problems) report += "\n  " + problem;
    RemoveFolder(dir);
    if (problems.empty()) return;
    ADD_FAILURE() << report;
}

void PrintTo(const BadInput& bad, std::ostream* out) { *out << bad.name; }

INSTANTIATE_TEST_SUITE_P(Corpus, FlthostBadInput, testing::ValuesIn(Corpus()),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// The valid files the corpus spoils must themselves go through, or every case would pass for the
// wrong reason.
TEST(FlthostCorpus, TheUnspoiledFilesAreAccepted) {
    const std::string dir = BinaryDir() + "\\flthost-corpus\\Unspoiled";
    RemoveFolder(dir);
    CreateDirectoryA((BinaryDir() + "\\flthost-corpus").c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    WriteBytes(dir + "\\in.png", GoodPng());
    WriteBytes(dir + "\\in.exr", GoodExr());
    WriteBytes(dir + "\\lossy.blk", Block({911, 2, 1009, 0, 0}));
    const std::string lossy = Quoted("lossy.flt");
    for (const char* input : {"in.png", "in.exr"}) {
        const Result r = RunFlthost("run " + lossy + " --in " + dir + "\\" + input + " --out " + dir + "\\out.png --settings " +
                                    dir + "\\lossy.blk");
        EXPECT_EQ(r.status, 0u) << input << ": " << r.errors;
        EXPECT_NE(GetFileAttributesA((dir + "\\out.png").c_str()), INVALID_FILE_ATTRIBUTES) << input;
        DeleteFileA((dir + "\\out.png").c_str());
    }
    if (GetFileAttributesA((BinaryDir() + "\\Outline.flt").c_str()) != INVALID_FILE_ATTRIBUTES) {
        WriteBytes(dir + "\\ids.png", GreyPng(8, 6, 16));
        const Result r = RunFlthost("run " + Quoted("Outline.flt") + " --in " + dir + "\\in.png --out " + dir +
                                    "\\out.png --object-ids " + dir + "\\ids.png");
        EXPECT_EQ(r.status, 0u) << "object ids: " << r.errors;
        DeleteFileA((dir + "\\out.png").c_str());
        WriteBytes(dir + "\\ids8.png", GreyPng(8, 6, 8));
        WriteBytes(dir + "\\material.blk", Block({831, 1003, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF}));
        const Result m = RunFlthost("run " + Quoted("Outline.flt") + " --in " + dir + "\\in.png --out " + dir +
                                    "\\out.png --settings " + dir + "\\material.blk --material-ids " + dir + "\\ids8.png");
        EXPECT_EQ(m.status, 0u) << "material ids: " << m.errors;
    }
    if (!testing::Test::HasFailure()) RemoveFolder(dir);
}

}  // namespace

// flthost against a corpus of bad inputs: truncated and corrupt PNG and EXR files, headers that
// claim huge or empty frames, id maps of the wrong size, settings files of the wrong size or kind,
// missing files, and output folders that cannot take the result. Every one must end with exit
// status 2 and one line on stderr naming the file, and must leave the folder exactly as it was.
#include "exr_maker.h"
#include "flthost_runner.h"
#include "harness.h"
#include "png_maker.h"
#include "records.h"
#include "test_files.h"

#include "../../lossy/lossy_settings.h"
#include "../../outline/outline_settings.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Writing the corpus: small valid files first, then each spoiled in one way.

struct PngLayout {
    // The header fields and the stored rows are set apart so that they can disagree. With the
    // defaults a row is 1 + 8 x 4 x 2 = 65 bytes, and 6 rows make 390 bytes before compression.
    uint32_t width = 8, height = 6;  // as the header states them
    uint32_t rowsStored = 6;         // rows of samples in the data
    uint32_t pixelsPerRow = 8;
    uint8_t depth = 16, colourType = 6;  // 16-bit RGBA
};

// Only rowsStored and pixelsPerRow decide how much data is made; width and height go into the
// header alone, so a header claiming a giant frame costs nothing to build. The depth must be a
// whole number of bytes, as it is divided by 8.
Bytes Png(const PngLayout& layout) {
    const size_t rowBytes =
        1 + static_cast<size_t>(layout.pixelsPerRow) * png_maker::Channels(layout.colourType) * (layout.depth / 8);
    Bytes raw;
    for (uint32_t y = 0; y < layout.rowsStored; ++y) {
        // PNG puts a filter type byte before each row, which is the 1 in rowBytes.
        raw.push_back(0);  // no row filter
        // The cast wraps at 256: row 5, byte 64 gives 155 + 448 = 603, stored as 91.
        for (size_t i = 1; i < rowBytes; ++i) raw.push_back(static_cast<uint8_t>(y * 31 + i * 7));
    }
    png_maker::Image header;
    header.width = layout.width, header.height = layout.height, header.depth = layout.depth;
    header.colourType = layout.colourType;
    return png_maker::File(png_maker::ChunksWithData(header, png_maker::Compress(raw)));
}

// Stated and stored sizes are set together, so the file is valid in itself and can be wrong only
// for the frame it is used with. Colour type 0 is greyscale, one sample per pixel.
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
    // The walk starts after the 8-byte signature. Each chunk is a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte checksum, hence the step of 12 + length: the header chunk
    // at 8 holds 13 bytes, so the next begins at 33.
    for (size_t at = 8; at + 8 <= png.size();) {
        const uint32_t length =
            uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at + 8;
        at += 12 + length;
    }
    // A type that is not found gives the file size, which is no valid index, so ask only for
    // chunks that Png() writes.
    return png.size();
}

struct ExrHeaderFields {
    // Both corners belong to the window, so 0 to 7 is 8 columns and 0 to 5 is 6 rows. The fields
    // are signed because OpenEXR windows may start below zero.
    int32_t xMin = 0, yMin = 0, xMax = 7, yMax = 5;  // the data window as stated
    uint8_t compression = 0;                         // none
    std::vector<const char*> channels = {"A", "B", "G", "R"};
};

// A scanline OpenEXR of 6 rows of 8 float samples of 0.5 whatever its header states; offsetTable
// gets where the table of row offsets begins. The compression byte and the channel list are set
// after writing: no writer makes an unknown compression or a file without channels.
Bytes Exr(const ExrHeaderFields& fields, size_t* offsetTable = nullptr) {
    std::vector<exrmaker::Channel> channels;
    // 48 is the 8 x 6 samples of one channel.
    for (const char* name : fields.channels) channels.push_back({name, ExrType::Float, std::vector<double>(48, 0.5)});
    // A stand-by channel for the writer when the list is empty; its entry in the header is wiped
    // further down, while its samples stay in the data.
    if (channels.empty()) channels.push_back({"R", ExrType::Float, std::vector<double>(48, 0.5)});
    exrmaker::Layout layout;
    layout.compression = ExrCompression::None;
    Bytes exr = exrmaker::Make(8, 6, channels, layout);
    exr[exrmaker::AttributeValue(exr, "compression")] = fields.compression;
    // An OpenEXR channel list ends with a zero byte, so a lone zero is an empty list. This can
    // move what follows in the header, which is why the windows and the offset table are looked up
    // only afterwards.
    if (fields.channels.empty()) exrmaker::SetAttribute(exr, "channels", {0});
    // Four 32-bit integers in the order OpenEXR stores a box, 16 bytes in all, copied in the
    // little-endian order that Windows and the format share.
    const int32_t window[4] = {fields.xMin, fields.yMin, fields.xMax, fields.yMax};
    for (const char* name : {"dataWindow", "displayWindow"})
        std::memcpy(&exr[exrmaker::AttributeValue(exr, name)], window, 16);
    if (offsetTable) *offsetTable = exrmaker::OffsetTable(exr);
    return exr;
}

// Takes its own copy, so the caller's bytes stay whole. The minimum keeps resize from padding with
// zeros when the length is beyond the end.
Bytes Cut(Bytes bytes, size_t length) {
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
}

// ---- Running flthost.

std::string PluginPath(const std::string& name) { return kit::ProgramFolder() + "\\" + name; }

// ---- The corpus.

struct Inputs {
    // Keyed by file name relative to the case's folder; setting the same name twice keeps the last
    // bytes.
    std::map<std::string, Bytes> files;  // written into the case's folder
    std::vector<std::string> folders;
};

// The texts are plain pointers kept until the tests run, so they must be string literals or
// otherwise outlive the corpus. The name serves both as the test's name and as its folder, so it
// must be unique.
struct BadInput {
    const char* name;
    const char* plugin;  // the plug-in the run loads
    // Called inside the test with an empty Inputs, so nothing touches the disk while the list is
    // being built.
    std::function<void(Inputs&)> make;
    const char* arguments;  // words split at spaces, with {dir} for the case's folder and {plugin}
    const char* culprit;    // the file the message must name
};

Bytes GoodPng() { return Png({}); }
// Outline's defaults on the material channel.
Bytes MaterialOutline() {
    OutlineSettings settings = outline::kDefaults;
    settings.channelMode = outline::kMaterialChannel;
    return BytesOf(settings);
}
Bytes GoodExr() { return Exr({}); }

// The frame is taken by value and moved in; a lambda passing its captured bytes therefore hands
// over a copy.
void Frame(Inputs& in, Bytes frame, const char* name = "in.png") { in.files[name] = std::move(frame); }

// Builds the list in memory only. The good PNG and EXR are made once here and captured by the
// cases, each of which spoils a copy of its own.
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
    // Length 20 stops after the width field (8 signature, 4 length, 4 type, 4 width), and 33 is
    // the signature plus the whole 25-byte header chunk. The end chunk has no data and takes 12
    // bytes, so size - 12 removes exactly that and size - 1 only the last byte of its checksum.
    for (auto [name, length] : {std::pair{"PngEmpty", size_t{0}},
                                {"PngHalfSignature", size_t{4}},
                                {"PngSignatureOnly", size_t{8}},
                                {"PngInsideHeader", size_t{20}},
                                {"PngHeaderOnly", size_t{33}},
                                {"PngInsideData", idat + 10},
                                {"PngWithoutEnd", png.size() - 12},
                                {"PngLastByteMissing", png.size() - 1}})
        add(
            name, "lossy.flt", [png, length](Inputs& in) { Frame(in, Cut(png, length)); }, kPng, "in.png");

    // Corrupt PNG: a spoiled zlib stream, a spoiled header checksum, too few rows, an invalid format.
    add(
        "PngBadZlibHeader", "lossy.flt",
        [png, idat](Inputs& in) {
            Bytes bad = png;
            // The first two bytes of a zlib stream are its header. The low four bits of the first
            // name the method, which must be 8 for deflate; 0xFF makes it 15.
            bad[idat] = 0xFF, bad[idat + 1] = 0xFF;
            Frame(in, bad);
        },
        kPng, "in.png");
    add(
        "PngBadHeaderChecksum", "lossy.flt",
        [png](Inputs& in) {
            Bytes bad = png;
            // The header's checksum starts at 8 + 4 + 4 + 13 = 29. Flipping all bits of a byte
            // changes it whatever its value was.
            bad[29] ^= 0xFF;
            Frame(in, bad);
        },
        kPng, "in.png");
    add(
        "PngTooFewRows", "lossy.flt",
        [](Inputs& in) {
            PngLayout s;
            // The compressed stream is complete but unpacks to 2 x 65 = 130 bytes where the header
            // calls for 390.
            s.rowsStored = 2;
            Frame(in, Png(s));
        },
        kPng, "in.png");
    add(
        "PngPaletteOf16Bits", "lossy.flt",
        [](Inputs& in) {
            PngLayout s;
            // PNG allows palette images only up to 8 bits per sample, and the layout's depth stays
            // at 16.
            s.colourType = 3;
            Frame(in, Png(s));
        },
        kPng, "in.png");
    add(
        "NotAnImage", "lossy.flt",
        [](Inputs& in) {
            // At 17 bytes the text is longer than a PNG signature, so it has to be refused for its
            // content and not for its length.
            const char* text = "width=8 height=6\n";
            Frame(in, Bytes(text, text + std::strlen(text)));
        },
        kPng, "in.png");

    // Headers that claim huge or empty frames (the data is a few bytes).
    for (auto [name, w, h] : {std::tuple{"PngHuge100000", 100000u, 100000u},
                              {"PngWiderThanAFrame", 65536u, 1u},
                              {"PngTallerThanAFrame", 1u, 65536u},
                              {"PngLargestFrame", 65535u, 65535u},
                              {"PngSizeAllOnes", 0xFFFFFFFFu, 0xFFFFFFFFu},
                              {"PngZeroWidth", 0u, 6u},
                              {"PngZeroHeight", 8u, 0u},
                              {"PngZeroBoth", 0u, 0u}})
        add(
            name, "lossy.flt",
            [w, h](Inputs& in) {
                // Only the stated size changes; the data stays at 390 bytes unpacked. A 65535 x
                // 65535 frame of 8-byte pixels would need about 34 GB, so the header's word cannot
                // be taken for an allocation.
                PngLayout s;
                s.width = w, s.height = h;
                Frame(in, Png(s));
            },
            kPng, "in.png");

    // EXR: truncated, corrupt offsets, unknown compression, huge, empty and inverted windows.
    size_t table = 0;
    // This call also fills in table, which the lengths and offsets of the cases below depend on.
    const Bytes exr = Exr({}, &table);
    // Six rows without compression have six 8-byte offsets, so the table takes 48 bytes and the
    // first row starts at table + 48. There, 8 bytes of row number and size come before 8 x 4 x 4
    // = 128 bytes of samples; adding 30 stops 22 bytes into them. Adding 12 to table stops halfway
    // through the second offset.
    for (auto [name, length] : {std::pair{"ExrMagicOnly", size_t{4}},
                                {"ExrInsideHeader", size_t{40}},
                                {"ExrHeaderOnly", table},
                                {"ExrInsideOffsets", table + 12},
                                {"ExrInsideData", table + 48 + 30},
                                {"ExrLastByteMissing", exr.size() - 1}})
        add(
            name, "lossy.flt", [exr, length](Inputs& in) { Frame(in, Cut(exr, length), "in.exr"); }, kExr, "in.exr");
    add(
        "ExrOffsetPastTheEnd", "lossy.flt",
        [exr, table](Inputs& in) {
            Bytes bad = exr;
            // Overwrites the third row's offset, at 2 x 8 = 16 into the table. Stored low byte
            // first, it becomes 0xFFFFFFFF: far past the end, yet still positive as a signed
            // 64-bit number.
            for (int i = 0; i < 8; ++i) bad[table + 16 + i] = i < 4 ? 0xFF : 0x00;
            Frame(in, bad, "in.exr");
        },
        kExr, "in.exr");
    add(
        "ExrRowSizeHuge", "lossy.flt",
        [exr, table](Inputs& in) {
            Bytes bad = exr;
            const size_t row = table + 48;
            // Bytes 4 to 7 of a row hold its data size. 0x7F7F7F7F is 2139062143 instead of 128,
            // and stays positive as a signed 32-bit number.
            for (int i = 0; i < 4; ++i) bad[row + 4 + i] = 0x7F;
            Frame(in, bad, "in.exr");
        },
        kExr, "in.exr");
    add(
        "ExrUnknownCompression", "lossy.flt",
        [](Inputs& in) {
            ExrHeaderFields s;
            // 200 is outside the compression values OpenEXR defines; the rows themselves remain
            // uncompressed.
            s.compression = 200;
            Frame(in, Exr(s), "in.exr");
        },
        kExr, "in.exr");
    add(
        "ExrNoChannels", "lossy.flt",
        [](Inputs& in) {
            ExrHeaderFields s;
            s.channels = {};
            Frame(in, Exr(s), "in.exr");
        },
        kExr, "in.exr");
    // A side is max - min + 1. The full 32-bit range gives 4294967296, which wraps to 0 in 32
    // bits; 5 to 4 gives 0, and 7 to 0 gives -6. The subtraction therefore needs more than 32 bits
    // to be judged rightly.
    for (auto [name, x0, y0, x1, y1] : {std::tuple{"ExrHuge100000", 0, 0, 99999, 99999},
                                        {"ExrWiderThanAFrame", 0, 0, 65535, 5},
                                        {"ExrWindowToTheLimit", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                        {"ExrZeroWidth", 5, 0, 4, 5},
                                        {"ExrInvertedWindow", 7, 5, 0, 0}})
        add(
            name, "lossy.flt",
            [x0, y0, x1, y1](Inputs& in) {
                ExrHeaderFields s;
                s.xMin = x0, s.yMin = y0, s.xMax = x1, s.yMax = y1;
                Frame(in, Exr(s), "in.exr");
            },
            kExr, "in.exr");

    // Id maps that do not fit the 8 x 6 frame, or cannot be read.
    constexpr const char* kObject = "run {plugin} --in {dir}\\in.png --out {dir}\\out.png --object-ids {dir}\\ids.png";
    // The transposed map has 48 pixels just like the frame, so comparing pixel counts would let it
    // through; width and height must each match.
    for (auto [name, w, h] : {std::tuple{"ObjectIdsNarrower", 7u, 6u},
                              {"ObjectIdsShorter", 8u, 5u},
                              {"ObjectIdsTransposed", 6u, 8u},
                              {"ObjectIdsOnePixel", 1u, 1u}})
        add(
            name, "Outline.flt",
            [w, h](Inputs& in) {
                Frame(in, GoodPng());
                in.files["ids.png"] = GreyPng(w, h, 16);
            },
            kObject, "ids.png");
    add(
        "ObjectIdsTruncated", "Outline.flt",
        [](Inputs& in) {
            Frame(in, GoodPng());
            // The header chunk ends at 33, so 40 bytes stop inside the length and type of the next
            // chunk. The stated size is the right 8 x 6, which leaves the cut as the only fault.
            in.files["ids.png"] = Cut(GreyPng(8, 6, 16), 40);
        },
        kObject, "ids.png");
    // The command names ids.png, but the case never writes it.
    add(
        "ObjectIdsMissing", "Outline.flt", [](Inputs& in) { Frame(in, GoodPng()); }, kObject, "ids.png");
    // Outline on the material channel (outline::kMaterialChannel).
    add(
        "MaterialIdsWrongSize", "Outline.flt",
        [](Inputs& in) {
            Frame(in, GoodPng());
            // One column too many for the 8 x 6 frame, at the same 8-bit depth the accepted
            // material map has.
            in.files["ids.png"] = GreyPng(9, 6, 8);
            in.files["material.blk"] = MaterialOutline();
        },
        "run {plugin} --in {dir}\\in.png --out {dir}\\out.png --settings {dir}\\material.blk --material-ids "
        "{dir}\\ids.png",
        "ids.png");

    // Settings files of the wrong size or kind.
    constexpr const char* kSettings =
        "run {plugin} --in {dir}\\in.png --out {dir}\\out.png --settings {dir}\\lossy.blk";
    const Bytes lossy = BytesOf(lossy::kDefaults);
    // Cut() only shortens, so each length must stay below the size of the settings block or the
    // case would spoil nothing.
    for (auto [name, length] :
         {std::pair{"SettingsEmpty", size_t{0}}, {"SettingsShort", size_t{19}}, {"SettingsMagicOnly", size_t{4}}})
        add(
            name, "lossy.flt",
            [lossy, length](Inputs& in) {
                Frame(in, GoodPng());
                in.files["lossy.blk"] = Cut(lossy, length);
            },
            kSettings, "lossy.blk");
    add(
        "SettingsLong", "lossy.flt",
        [lossy](Inputs& in) {
            Frame(in, GoodPng());
            Bytes longer = lossy;
            // Everything before the extra byte is a valid block, so only a check for the exact
            // size can refuse this file.
            longer.push_back(0);
            in.files["lossy.blk"] = longer;
        },
        kSettings, "lossy.blk");
    // These blocks have the right size and default values elsewhere, leaving the magic as the only
    // reason to refuse them.
    for (auto [name, magic] : {std::pair{"SettingsWrongMagic", lossy::kMagic + 1},
                               {"SettingsOtherFiltersMagic", outline::kMagic},
                               {"SettingsZeroMagic", 0u}})
        add(
            name, "lossy.flt",
            [magic](Inputs& in) {
                Frame(in, GoodPng());
                LossySettings settings = lossy::kDefaults;
                settings.magic = magic;
                in.files["lossy.blk"] = BytesOf(settings);
            },
            kSettings, "lossy.blk");
    add(
        "SettingsMissing", "lossy.flt", [](Inputs& in) { Frame(in, GoodPng()); }, kSettings, "lossy.blk");

    // Missing files and outputs that cannot be written.
    add(
        "InputMissing", "lossy.flt", [](Inputs&) {}, kPng, "in.png");
    // The input is good here and in the next two cases, so the message has to name the output
    // instead.
    add(
        "OutputFolderMissing", "lossy.flt", [](Inputs& in) { Frame(in, GoodPng()); },
        "run {plugin} --in {dir}\\in.png --out {dir}\\nowhere\\out.png", "out.png");
    add(
        "OutputFolderIsAFile", "lossy.flt",
        [](Inputs& in) {
            Frame(in, GoodPng());
            // The output path uses this file as if it were a folder. Its three bytes must still be
            // there after the run.
            in.files["plain"] = {1, 2, 3};
        },
        "run {plugin} --in {dir}\\in.png --out {dir}\\plain\\out.png", "out.png");
    add(
        "OutputIsAFolder", "lossy.flt",
        [](Inputs& in) {
            Frame(in, GoodPng());
            // A folder already holds the name that the result should get.
            in.folders.push_back("out.png");
        },
        kPng, "out.png");
    return corpus;
}

// Replaces every match from left to right. The search goes on after each match in the source text
// and never looks into what was put in, so a replacement that contains the searched text does no
// harm. The searched text must not be empty, or the loop would never advance.
std::string Replace(const std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    size_t done = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out += to;
        done = at + from.size();
    }
    // Adds what follows the last match, or the whole text when there was none.
    return out.append(text, done, std::string::npos);
}

class FlthostBadInput : public testing::TestWithParam<BadInput> {};

// Writes the case's files, takes a snapshot of the folder, runs flthost and compares. After the
// run, faults are gathered in a list instead of asserted, so one report shows them all and the
// folder is still removed.
TEST_P(FlthostBadInput, ExitsWithTwoAndOneLineAndTouchesNothing) {
    const BadInput& bad = GetParam();
    const std::string dir = kit::ProgramFolder() + "\\flthost-corpus\\" + bad.name;
    // A run that was stopped early may have left this folder, and creating it again would then
    // fail.
    RemoveFolder(dir);
    // CreateDirectoryA makes one level at a time, so the parent comes first. Its result is ignored
    // because an earlier case has usually made it.
    CreateDirectoryA((kit::ProgramFolder() + "\\flthost-corpus").c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
    Inputs inputs;
    bad.make(inputs);
    for (const std::string& folder : inputs.folders) CreateDirectoryA((dir + "\\" + folder).c_str(), nullptr);
    for (const auto& [name, bytes] : inputs.files) ASSERT_TRUE(WriteBytes(dir + "\\" + name, bytes)) << name;
    // Must come after the inputs are written and before flthost starts, or the inputs themselves
    // would count as changes.
    const std::map<std::string, Bytes> before = FolderTree(dir);

    std::vector<std::string> arguments;
    std::string command = "flthost";
    std::string word;
    // The words are split before the placeholders are filled in, so a folder path with spaces
    // stays one argument.
    for (std::istringstream words(bad.arguments); words >> word;) {
        arguments.push_back(Replace(Replace(word, "{dir}", dir), "{plugin}", PluginPath(bad.plugin)));
        // The quoted command line is only for the report; RunFlthost gets the plain arguments.
        command.append(" ").append(QuoteArgument(arguments.back()));
    }
    const FlthostResult result = RunFlthost(arguments);

    std::vector<std::string> problems;
    if (result.status != 2) problems.push_back("exit status " + std::to_string(result.status) + ", should be 2");
    // With line ends made alike and the trailing ones removed, any newline left separates two
    // lines: "a\r\n" leaves none, "a\r\nb\r\n" leaves one.
    std::string text = Replace(result.err, "\r\n", "\n");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) problems.push_back("no message on stderr");
    if (std::count(text.begin(), text.end(), '\n') != 0) problems.push_back("more than one line on stderr");
    // The last mention counts, and at least 8 characters must follow the name. For in.png,
    // "in.png: bad" has only 5 and fails, while "in.png: truncated" has 11 and passes.
    const size_t named = text.rfind(bad.culprit);
    if (named == std::string::npos) problems.push_back(std::string("the message does not name ") + bad.culprit);
    // The fault, not only the name: some words after the file's name.
    else if (text.size() - named < std::strlen(bad.culprit) + 8)
        problems.push_back("the message does not say what is wrong");

    const std::map<std::string, Bytes> after = FolderTree(dir);
    // Two passes are needed: this one finds names that are new, the next finds inputs that
    // vanished or whose bytes differ.
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) problems.push_back("flthost left " + name + " behind");
    for (const auto& [name, bytes] : before) {
        if (!after.count(name)) problems.push_back(name + " is gone");
        else if (after.at(name) != bytes) problems.push_back(name + " was changed");
    }

    std::string report = command + "\nstderr: " + text;
    for (const std::string& problem : problems) report += "\n  " + problem;
    // Removed on failure too, since the report already holds the command, the message and every
    // problem.
    RemoveFolder(dir);
    if (problems.empty()) return;
    ADD_FAILURE() << report;
}

// GoogleTest finds this through the namespace of BadInput, so it must stay beside the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const BadInput& bad, std::ostream* out) { *out << bad.name; }

// The last argument ends each test's name with the case name, as in
// Corpus/FlthostBadInput.ExitsWithTwoAndOneLineAndTouchesNothing/PngEmpty. GoogleTest accepts only
// letters, digits and underscores there, and no duplicates.
INSTANTIATE_TEST_SUITE_P(Corpus, FlthostBadInput, testing::ValuesIn(Corpus()),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// The valid files the corpus spoils must themselves go through, or every case would pass for the
// wrong reason.
TEST(FlthostCorpus, TheUnspoiledFilesAreAccepted) {
    // Shares the parent folder with the corpus cases, so no case may be called Unspoiled.
    const std::string dir = kit::ProgramFolder() + "\\flthost-corpus\\Unspoiled";
    RemoveFolder(dir);
    CreateDirectoryA((kit::ProgramFolder() + "\\flthost-corpus").c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(dir + "\\in.png", GoodPng()));
    ASSERT_TRUE(WriteBytes(dir + "\\in.exr", GoodExr()));
    ASSERT_TRUE(WriteBytes(dir + "\\lossy.blk", BytesOf(lossy::kDefaults)));
    const std::string out = dir + "\\out.png";
    for (const char* input : {"in.png", "in.exr"}) {
        const FlthostResult r = RunFlthost({"run", PluginPath("lossy.flt"), "--in", dir + "\\" + input, "--out", out,
                                            "--settings", dir + "\\lossy.blk"});
        EXPECT_EQ(r.status, 0u) << input << ": " << r.err;
        EXPECT_NE(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES) << input;
        // Deleted after each run so that finding out.png next time proves that run wrote it.
        DeleteFileA(out.c_str());
    }
    // The same kind of map as in the ObjectIds cases, but with the frame's own size.
    ASSERT_TRUE(WriteBytes(dir + "\\ids.png", GreyPng(8, 6, 16)));
    const FlthostResult r = RunFlthost(
        {"run", PluginPath("Outline.flt"), "--in", dir + "\\in.png", "--out", out, "--object-ids", dir + "\\ids.png"});
    EXPECT_EQ(r.status, 0u) << "object ids: " << r.err;
    DeleteFileA(out.c_str());
    // Material ids are given at 8 bits, with the settings block that puts Outline on the material
    // channel.
    ASSERT_TRUE(WriteBytes(dir + "\\ids8.png", GreyPng(8, 6, 8)));
    ASSERT_TRUE(WriteBytes(dir + "\\material.blk", MaterialOutline()));
    const FlthostResult m = RunFlthost({"run", PluginPath("Outline.flt"), "--in", dir + "\\in.png", "--out", out,
                                        "--settings", dir + "\\material.blk", "--material-ids", dir + "\\ids8.png"});
    EXPECT_EQ(m.status, 0u) << "material ids: " << m.err;
    // After a failure the folder stays for a look at its files; the next run clears it at the
    // start.
    if (!testing::Test::HasFailure()) RemoveFolder(dir);
}

}  // namespace

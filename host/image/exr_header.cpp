// OpenEXR headers, every part's, walked attribute by attribute and checked whole.
#include "exr_header.h"

#include "exr_cursor.h"
#include "texts.h"

#include <algorithm>
#include <set>

namespace {

// Flag bits of the version field, which sit above the version number in its low byte.
// ExrReadHeaders refuses a field with a bit set outside these four and that byte.
constexpr uint32_t kTiledFlag = 0x200, kLongNamesFlag = 0x400, kDeepFlag = 0x800, kMultiPartFlag = 0x1000;

// Returns false so that a check can set the message and fail in one return statement.
bool Damaged(std::string& error, const std::string& what) {
    error = "damaged OpenEXR header: " + what;
    return false;
}

// Rounds towards minus infinity, where plain division rounds towards zero; b must be positive.
// FloorDiv(-3, 2) is -((3 + 1) / 2) = -2, and FloorMod(-3, 2) is then -3 + 4 = 1, so the remainder
// is not negative for windows that start left of or above zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Reads entries of a name, a pixel type, the linear byte, three skipped bytes and two samplings,
// until a zero byte stands where the next name would begin.
bool ParseChannels(const uint8_t* value, size_t size, ExrHeader& header, std::string& error) {
    Cursor c(value, size);
    while (true) {
        if (c.Left() == 0) return Damaged(error, "the channel list has no end");
        if (*c.Here() == 0) break;
        ExrChannel channel;
        if (!c.Name(channel.name, 255)) return Damaged(error, "a channel name has no end");
        int32_t type;
        if (!c.Int(type) || !c.Byte(channel.linear) || !c.Skip(3) || !c.Int(channel.xSampling) ||
            !c.Int(channel.ySampling))
            return Damaged(error, "the channel list ends inside channel " + channel.name);
        // The range is checked before the cast below, so that an ExrType holds one of its three
        // values.
        if (type < 0 || type > 2) return Damaged(error, "channel " + channel.name + " has an unknown pixel type");
        if (channel.xSampling < 1 || channel.ySampling < 1)
            return Damaged(error, "channel " + channel.name + " has a sampling below 1");
        channel.type = static_cast<ExrType>(type);
        header.channels.push_back(channel);
    }
    if (header.channels.empty()) return Damaged(error, "no channels");
    // Sorted copies of the names: a duplicate among thousands of channels costs n log n.
    std::vector<const std::string*> names;
    // These point into header.channels, which must not grow while they are in use.
    for (const ExrChannel& c : header.channels) names.push_back(&c.name);
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    // Sorting has put equal names side by side, so comparing neighbours finds a duplicate wherever
    // it stood in the list.
    for (size_t i = 1; i < names.size(); ++i)
        if (*names[i] == *names[i - 1]) return Damaged(error, "channel " + *names[i] + " is listed twice");
    return true;
}

// Reads 16 bytes at p; the size kKnown gives for both windows guarantees them.
ExrBox BoxAt(const uint8_t* p) {
    return {LittleEndianInt32(p), LittleEndianInt32(p + 4), LittleEndianInt32(p + 8), LittleEndianInt32(p + 12)};
}

// An attribute this reader understands, with the type name and value size it must have.
struct Known {
    const char* name;
    const char* type;
    size_t size;  // 0: any
};
// The order carries meaning. It must match kKnown, and Complete reads it as three groups: those
// before kTiles are required in each header, kTiles only when tiled, and those after it only in
// multi-part files.
enum Attr {
    kChannels,
    kCompression,
    kDataWindow,
    kDisplayWindow,
    kLineOrder,
    kAspect,
    kCentre,
    kScreenWidth,
    kTiles,
    kName,
    kType,
    kChunkCount,
    kKnownCount
};
constexpr Known kKnown[kKnownCount] = {
    {"channels", "chlist", 0},
    {"compression", "compression", 1},
    {"dataWindow", "box2i", 16},
    {"displayWindow", "box2i", 16},
    {"lineOrder", "lineOrder", 1},
    {"pixelAspectRatio", "float", 4},
    {"screenWindowCenter", "v2f", 8},
    {"screenWindowWidth", "float", 4},
    {"tiles", "tiledesc", 9},
    {"name", "string", 0},
    {"type", "string", 0},
    {"chunkCount", "int", 4},
};

// What a header's attributes say, before they are put together.
struct Seen {
    // Indexed by Attr; it tells a missing attribute from one whose value equals the default.
    bool seen[kKnownCount] = {};
    uint8_t compression = 0, tileMode = 0;
    std::string type;
};

// Reads fixed offsets in value without looking at size, so it may be called only after
// ParseAttributes has compared the size with kKnown. Of the cases here, only the channel list can
// fail.
bool TakeAttribute(Attr k, const uint8_t* value, size_t size, ExrHeader& header, Seen& s, std::string& error) {
    switch (k) {
        case kChannels: return ParseChannels(value, size, header, error);
        case kCompression: s.compression = value[0]; break;
        case kDataWindow: header.dataWindow = BoxAt(value); break;
        case kDisplayWindow: header.displayWindow = BoxAt(value); break;
        case kLineOrder: header.lineOrder = value[0]; break;
        case kTiles:
            // A negative side turns into a large unsigned one (-1 becomes 4294967295);
            // CheckGeometry later holds both sides against kMaxImageSide.
            header.tileWidth = static_cast<uint32_t>(LittleEndianInt32(value));
            header.tileHeight = static_cast<uint32_t>(LittleEndianInt32(value + 4));
            s.tileMode = value[8];
            break;
        case kName: header.name.assign(reinterpret_cast<const char*>(value), size); break;
        case kType: s.type.assign(reinterpret_cast<const char*>(value), size); break;
        case kChunkCount: header.chunkCount = LittleEndianInt32(value); break;
        default: break;  // checked for type and size only
    }
    return true;
}

// The attributes up to the header's end (the cursor then stands after its terminating zero).
bool ParseAttributes(FileCursor& c, size_t maxName, ExrHeader& header, Seen& s, std::string& error) {
    while (true) {
        const uint8_t* first = c.Look(1);
        if (!first) return Damaged(error, "the header has no end");
        // An attribute cannot have an empty name, so a zero byte here is the end of the header.
        if (*first == 0) {
            c.Skip(1);
            return true;
        }
        std::string name, type;
        int32_t size;
        if (!c.Name(name, maxName) || !c.Name(type, maxName) || !c.Int(size))
            return Damaged(error, "an attribute's name or type is cut or too long");
        size_t k = 0;
        while (k < kKnownCount && name != kKnown[k].name) ++k;
        if (k == kKnownCount) {  // not ours to read: the library keeps it as it is
            if (size < 0 || !c.Skip(static_cast<uint64_t>(size)))
                return Damaged(error, "attribute " + name + " runs past the end of the file");
            continue;
        }
        // A negative size takes the same path as a value that does not fit. The pointer is still
        // read after the Skip below, by TakeAttribute, so it must stay valid until then.
        const uint8_t* value = size < 0 ? nullptr : c.Look(static_cast<size_t>(size));
        if (!value) return Damaged(error, "attribute " + name + " runs past the end of the file");
        c.Skip(static_cast<uint64_t>(size));
        // Refusing a second copy keeps a later value from replacing the first, and keeps
        // ParseChannels from appending to a list already filled. Attributes outside kKnown are not
        // checked for repeats.
        if (s.seen[k]) return Damaged(error, "attribute " + name + " appears twice");
        if (type != kKnown[k].type || (kKnown[k].size && static_cast<size_t>(size) != kKnown[k].size))
            return Damaged(error, "attribute " + name + " has the wrong type or size");
        s.seen[k] = true;
        if (!TakeAttribute(static_cast<Attr>(k), value, static_cast<size_t>(size), header, s, error)) return false;
    }
}

// The attributes put together: which are required, the part's kind, compression and tiles.
bool Complete(bool multiPart, bool tiledFlag, const Seen& s, ExrHeader& header, std::string& error) {
    // In a multi-part file the type attribute decides whether a part is tiled. In a single-part
    // file it is optional, and when present it must still be a kind read here.
    if (multiPart && !s.seen[kType]) return Damaged(error, "no type attribute");
    if (multiPart || s.seen[kType]) {
        if (s.type == "deepscanline" || s.type == "deeptile")
            return Damaged(error, "deep OpenEXR images are not supported");  // the flag's word for it
        if (s.type != "scanlineimage" && s.type != "tiledimage") return Damaged(error, "unknown part type " + s.type);
    }
    // A single-part file takes this from the version field, whatever its type attribute says. It
    // must be set before the loop below, which asks for tiles only when it is true.
    header.tiled = multiPart ? s.type == "tiledimage" : tiledFlag;
    for (int k = 0; k < kKnownCount; ++k) {
        const bool required = k < kTiles || (k == kTiles && header.tiled) || (multiPart && k > kTiles);
        if (required && !s.seen[k]) return Damaged(error, std::string("no ") + kKnown[k].name + " attribute");
    }
    // The code is compared with the highest one, Dwab, before the cast, so later switches and the
    // CompressionName table meet known values only.
    if (s.compression > static_cast<uint8_t>(ExrCompression::Dwab))
        return Damaged(error, "unknown compression (code " + std::to_string(s.compression) + ")");
    header.compression = static_cast<ExrCompression>(s.compression);
    if (header.tiled) {
        // The low four bits are the level mode and the high four the rounding: 0x11 gives level
        // mode 1 (Mipmap) and rounding 1 (up).
        const uint8_t level = s.tileMode & 0x0F, rounding = s.tileMode >> 4;
        if (level > 2) return Damaged(error, "unknown tile level mode " + std::to_string(level));
        if (rounding > 1) return Damaged(error, "unknown tile rounding mode " + std::to_string(rounding));
        header.levelMode = static_cast<ExrLevelMode>(level);
        header.roundingMode = rounding;
    }
    return true;
}

bool CheckGeometry(const ExrHeader& h, std::string& error) {
    const ExrBox& d = h.dataWindow;
    // The maxima are inclusive, hence the + 1. In 64 bits the full range from -2147483648 to
    // 2147483647 comes to 4294967296 instead of overflowing.
    const int64_t w = int64_t{d.maxX} - d.minX + 1, ht = int64_t{d.maxY} - d.minY + 1;
    if (w <= 0 || ht <= 0) return Damaged(error, "empty data window");
    if (w > kMaxImageSide || ht > kMaxImageSide)
        return Fail(error, TooLargeText(static_cast<uint64_t>(w), static_cast<uint64_t>(ht), kMaxImageSide));
    if (h.displayWindow.maxX < h.displayWindow.minX || h.displayWindow.maxY < h.displayWindow.minY)
        return Damaged(error, "empty display window");
    // Order 2 (random) is accepted for tiled parts only.
    if (h.lineOrder > 2 || (h.lineOrder == 2 && !h.tiled))
        return Damaged(error, "unknown line order " + std::to_string(h.lineOrder));
    for (const ExrChannel& c : h.channels) {
        if (h.tiled && (c.xSampling != 1 || c.ySampling != 1))
            return Damaged(error, "channel " + c.name + " of a tiled file is subsampled");
        // The window must start on a sample and hold a whole number of them. With xSampling 2,
        // minX -4 and width 10 pass with 5 samples a line, while minX -3 leaves FloorMod 1 and
        // fails.
        if (FloorMod(d.minX, c.xSampling) != 0 || w % c.xSampling != 0 || FloorMod(d.minY, c.ySampling) != 0 ||
            ht % c.ySampling != 0)
            return Damaged(error, "the sampling of channel " + c.name + " does not fit the data window");
    }
    // ExrSlots divides by these sides, so zero has to be refused here.
    if (h.tiled && (h.tileWidth < 1 || h.tileHeight < 1 || h.tileWidth > kMaxImageSide || h.tileHeight > kMaxImageSide))
        return Damaged(error, "tile size " + SizeText(h.tileWidth, h.tileHeight) + " (each side must be 1 to " +
                                  std::to_string(kMaxImageSide) + ")");
    return true;
}

bool BadVersion(std::string& error) {
    error = "damaged OpenEXR file: bad version field";
    return false;
}

}  // namespace

// Works through the version field, then one header after another, and leaves file.headersEnd at
// the first byte after them.
bool ExrReadHeaders(const ByteSource& source, ExrFile& file, std::string& error) {
    FileCursor c(source);
    const uint8_t* start = c.Look(8);
    // Look gives null both at the end of the file and on a read error; Failed tells the two apart.
    if (!start && c.Failed()) return Fail(error, kCannotReadText);
    if (!start || std::memcmp(start, kExrMagic, 4) != 0) return BadVersion(error);
    const uint32_t version = static_cast<uint32_t>(LittleEndianInt32(start + 4));
    if ((version & 0xFF) != 2 || (version & ~0x1EFFu) != 0) return BadVersion(error);
    file = ExrFile{};
    file.multiPart = (version & kMultiPartFlag) != 0;
    if (file.multiPart && (version & kTiledFlag)) return BadVersion(error);
    // Deep parts of a multi-part file are caught by their type attribute in Complete.
    if (!file.multiPart && (version & kDeepFlag)) {
        error = "deep OpenEXR images are not supported";
        return false;
    }
    c.Skip(8);
    std::set<std::string> names;
    // Runs once for a single-part file. For a multi-part file it runs until a zero byte stands
    // where another header would begin.
    do {
        ExrPart part;
        Seen seen;
        const size_t maxName = (version & kLongNamesFlag) ? 255 : 31;
        // The order matters: Complete needs what ParseAttributes has seen, and CheckGeometry needs
        // the tiled flag and tile sizes that Complete has settled.
        if (!ParseAttributes(c, maxName, part.header, seen, error) ||
            !Complete(file.multiPart, (version & kTiledFlag) != 0, seen, part.header, error) ||
            !CheckGeometry(part.header, error)) {
            // After a failed read the message set so far would blame the file's contents, so it is
            // replaced.
            if (c.Failed()) error = "cannot read the OpenEXR header (a read error, or not enough memory)";
            return false;
        }
        if (file.multiPart && !names.insert(part.header.name).second)
            return Damaged(error, "two parts are named " + part.header.name);
        file.parts.push_back(std::move(part));
        const uint8_t* next = file.multiPart ? c.Look(1) : nullptr;
        if (file.multiPart && !next) return Damaged(error, "the list of parts has no end");
        // A byte other than zero is only looked at, not skipped, since it is the first letter of
        // the next header.
        if (next && *next == 0) {
            c.Skip(1);
            break;
        }
    } while (file.multiPart);
    file.headersEnd = c.At();
    return true;
}

/*
 * Turns names with a frame mark into one path per frame, tells an output's format from its
 * extension, and checks a command's files for clashes. The check visits each name for the frames
 * it covers and indexes the reads by path hash and by file identity. Each write is looked up there
 * as it is visited, and the writes are compared with one another at the end. A hash match counts
 * only once the full paths are made again and found equal; identities find one existing file
 * behind two different paths.
 */
#include "paths.h"

#include "file_io.h"
#include "system_names.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <tuple>

// Zero digits means a plain name, held whole in head. Padding only widens: with 4 digits, frame 7
// gives 0007 and frame 12345 stays 12345.
std::string Pattern::At(uint64_t frame) const {
    if (!digits) return head;
    std::string number = std::to_string(frame);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return head + number + tail;
}

// Returns the problem, or empty text when good. A sequence name without a mark is good too: digits
// stays 0 and the pattern names one file for all frames.
std::string MakePattern(const std::string& name, bool sequence, Pattern& pattern) {
    pattern = Pattern{};
    pattern.head = name;
    if (!sequence) return "";
    // The frame number's place: a run of '#' (padded to its length), or %d or %0Nd as printf has them.
    struct Mark {
        size_t at, length, digits;
    };
    std::vector<Mark> marks;
    // One mark for each unbroken run: "shot.####.png" gives at 5, length 4, digits 4. Two separate
    // runs give two marks, which is refused below.
    for (size_t at = name.find('#'); at != std::string::npos;) {
        const size_t end = std::min(name.find_first_not_of('#', at), name.size());
        marks.push_back({at, end - at, end - at});
        at = name.find('#', end);
    }
    for (size_t at = name.find('%'); at != std::string::npos; at = name.find('%', at + 1)) {
        // A bare %d has width 1, so no padding. For %04d the mark's length is 4, the characters it
        // takes up in the name, and its width is 4 as well.
        size_t p = at + 1, width = 1;
        if (p < name.size() && name[p] == '0') {
            const size_t digits = name.find_first_not_of("0123456789", p + 1);
            // The width needs one or two digits after the 0; %0d and %0123d are left as plain
            // text. The limit also keeps stoul from overflowing.
            if (digits == std::string::npos || digits == p + 1 || digits > p + 3) continue;
            width = std::stoul(name.substr(p + 1, digits - p - 1));
            p = digits;
        }
        // A width of 0, as in %00d, is no mark, since digits 0 already stands for a name without a
        // frame number.
        if (p < name.size() && name[p] == 'd' && width > 0) marks.push_back({at, p + 1 - at, width});
    }
    if (marks.empty()) return "";
    if (marks.size() > 1) return name + ": more than one frame number (# or %d) in the name";
    pattern.head = name.substr(0, marks[0].at);
    pattern.tail = name.substr(marks[0].at + marks[0].length);
    pattern.digits = marks[0].digits;
    return "";
}

// True for a folder as well; a path whose attributes cannot be read counts as absent.
bool FileExists(const std::string& path) {
    return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// On false, format is left as it was.
bool OutputFormatOf(const std::string& path, ImageFormat& format) {
    const size_t dot = path.find_last_of('.');
    // A separator after the last dot means the dot belongs to a folder: "out.v2/frame" has no
    // extension.
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos) return false;
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a signed char holds for bytes
    // outside ASCII.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") format = ImageFormat::Png;
    else if (extension == "exr") format = ImageFormat::Exr;
    else if (extension == "jpg" || extension == "jpeg") format = ImageFormat::Jpeg;
    else if (extension == "tif" || extension == "tiff") format = ImageFormat::Tiff;
    else return false;
    return true;
}

namespace {

std::string FullPath(const std::string& path) { return AbsolutePath(path); }

// Key returns references into this object for comparing, so its result must not outlive the
// Identity.
struct Identity {
    FileIdentity id;
    auto Key() const { return std::tie(id.volume, id.high, id.low); }
};

// The :: is needed: inside this namespace the plain name finds this one-argument function and
// hides the global one. No identity is no error; such a name is then compared by path alone.
std::optional<Identity> IdentityOf(const std::string& path) {
    Identity identity;
    if (!::IdentityOf(path, identity.id)) return std::nullopt;
    return identity;
}

// One name of the command: which file, which frame, and whether it is that file's temporary.
struct Name {
    // file is an index into the list the name came from, so a Name means something only together
    // with that list; frame is the frame number itself, not its place in the list.
    size_t file;
    uint64_t frame;
    bool temporary;
};

// Every name of a list, each once: a name without '#' for the first frame only.
void ForEachName(const std::vector<CommandFile>& files, const std::vector<uint64_t>& frames,
                 const std::function<void(const Name&, const std::string&)>& visit) {
    for (size_t f = 0; f < files.size(); ++f) {
        // A plain name is visited once but still reads frames[0], so frames must not be empty when
        // such a file is listed.
        const size_t count = files[f].pattern.digits ? frames.size() : 1;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t n = frames[i];
            const std::string path = files[f].pattern.At(n);
            visit({f, n, false}, path);
            if (files[f].temporary) visit({f, n, true}, AtomicFile::TemporaryPathFor(path));
        }
    }
}

// Makes the path again from a Name, exactly as ForEachName built it; the two must stay in step, or
// hash matches would be confirmed against other paths.
std::string NameOf(const std::vector<CommandFile>& files, const Name& name) {
    const std::string path = files[name.file].pattern.At(name.frame);
    return name.temporary ? AtomicFile::TemporaryPathFor(path) : path;
}

// What the two would do to each other, in words.
std::string Conflict(const std::vector<CommandFile>& writes, const Name& write, const std::vector<CommandFile>& others,
                     const Name& other, bool otherIsRead) {
    const CommandFile& w = writes[write.file];
    const CommandFile& o = others[other.file];
    const std::string writePath = NameOf(writes, write), otherPath = NameOf(others, other);
    const std::string what =
        write.temporary ? "the temporary file " + writePath + " of " + w.role : w.role + " " + writePath;
    // The order of the cases matters: file indexes may be compared only after this return, because
    // for a read the two names index different lists.
    if (otherIsRead) return what + " would overwrite " + o.role + " " + otherPath;
    if (write.file == other.file && write.temporary == other.temporary)
        return w.role + " of two frames would be one file: " + writePath + " and " + otherPath;
    if (write.temporary || other.temporary) return what + " would overwrite " + o.role + " " + otherPath;
    return o.role + " and " + w.role + " are one file: " + writePath;
}

// Hashes of full paths with what they name, sorted: the paths themselves are made again on a match,
// so a long sequence costs a few words a name.
struct PathIndex {
    struct Entry {
        size_t hash;
        Name name;
    };
    std::vector<Entry> entries;
    void Sort() {
        // By hash, then in the order the names were made, so that a clash is always told the same way.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return std::tie(a.hash, a.name.file, a.name.frame, a.name.temporary) <
                   std::tie(b.hash, b.name.file, b.name.frame, b.name.temporary);
        });
    }
    // Needs Sort first. Equal hashes may still belong to different paths, so visit gets each
    // candidate in turn and returns false to stop.
    template <class Visit>
    void Matches(size_t hash, Visit visit) const {
        auto at =
            std::lower_bound(entries.begin(), entries.end(), hash, [](const Entry& e, size_t h) { return e.hash < h; });
        for (; at != entries.end() && at->hash == hash; ++at)
            if (!visit(at->name)) return;
    }
};

// Identities are exact, so unlike PathIndex a match needs no second check. Find needs Sort first,
// and its pointer is good only while entries stays unchanged.
struct IdentityIndex {
    struct Entry {
        Identity identity;
        Name name;
    };
    std::vector<Entry> entries;
    void Sort() {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.identity.Key() < b.identity.Key(); });
    }
    const Name* Find(const Identity& identity) const {
        auto at = std::lower_bound(entries.begin(), entries.end(), identity,
                                   [](const Entry& e, const Identity& i) { return e.identity.Key() < i.Key(); });
        return at != entries.end() && at->identity.Key() == identity.Key() ? &at->name : nullptr;
    }
};

}  // namespace

// Returns the first clash found, in words, or empty text when there is none. Reads are compared
// with writes but not with each other, so one file may be read under two roles.
std::string CheckCommandFiles(const std::vector<CommandFile>& reads, const std::vector<CommandFile>& writes,
                              const std::vector<uint64_t>& frames) {
    const std::hash<std::string> hash;
    PathIndex readPaths, writePaths;
    IdentityIndex readIds, writeIds;
    ForEachName(reads, frames, [&](const Name& name, const std::string& path) {
        readPaths.entries.push_back({hash(FullPath(path)), name});
        if (auto id = IdentityOf(path)) readIds.entries.push_back({*id, name});
    });
    // Both indexes are searched by halves below, so they must be sorted before the first write is
    // visited.
    readPaths.Sort();
    readIds.Sort();

    std::string problem;
    ForEachName(writes, frames, [&](const Name& name, const std::string& path) {
        // ForEachName cannot be stopped early, so once a problem is found the remaining names fall
        // through here and the first message stands.
        if (!problem.empty()) return;
        if (!name.temporary) PinOutputFolder(path);
        const std::string full = FullPath(path);
        const size_t h = hash(full);
        readPaths.Matches(h, [&](const Name& read) {
            // Same hash but another path: go on to the next candidate.
            if (FullPath(NameOf(reads, read)) != full) return true;
            problem = Conflict(writes, name, reads, read, true);
            return false;
        });
        if (!problem.empty()) return;
        // Catches what the path comparison cannot: a write whose path differs from a read's but
        // leads to the same existing file, such as a hard link.
        const std::optional<Identity> id = IdentityOf(path);
        if (id) {
            if (const Name* read = readIds.Find(*id)) {
                problem = Conflict(writes, name, reads, *read, true);
                return;
            }
            writeIds.entries.push_back({*id, name});
        }
        writePaths.entries.push_back({h, name});
    });
    if (!problem.empty()) return problem;

    // Two things written to one file: the later would replace the earlier.
    writePaths.Sort();
    // Each entry is compared with all later ones of the same hash, not just its neighbour, because
    // a different path with an equal hash could sit between two equal paths. With hashes 5, 5, 9
    // only the first two are compared.
    for (size_t i = 1; i < writePaths.entries.size() && problem.empty(); ++i) {
        const auto& a = writePaths.entries[i - 1];
        for (size_t j = i; j < writePaths.entries.size() && writePaths.entries[j].hash == a.hash; ++j) {
            const auto& b = writePaths.entries[j];
            // Two temporary files meet only where their outputs do: that pair is the one to name.
            if (a.name.temporary && b.name.temporary) continue;
            if (FullPath(NameOf(writes, a.name)) == FullPath(NameOf(writes, b.name))) {
                // b sorts after a, so the message is told from the later name's side.
                problem = Conflict(writes, b.name, writes, a.name, false);
                break;
            }
        }
    }
    // Neighbours are enough here, since equal identities sort together. Pairs of temporaries are
    // passed over as above, and an output in the same group still has some neighbour to be
    // reported with.
    writeIds.Sort();
    for (size_t i = 1; i < writeIds.entries.size() && problem.empty(); ++i)
        if (writeIds.entries[i - 1].identity.Key() == writeIds.entries[i].identity.Key() &&
            !(writeIds.entries[i - 1].name.temporary && writeIds.entries[i].name.temporary))
            problem = Conflict(writes, writeIds.entries[i].name, writes, writeIds.entries[i - 1].name, false);
    return problem;
}

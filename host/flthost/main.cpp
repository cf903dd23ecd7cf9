// flthost: runs any filter plug-in over image files, shows its dialogs, and reads and writes its
// settings blocks. It knows no plug-in's inside: everything goes through the exports, the class
// descriptor and the filter's virtual operations, as in the application.
#include "bmm_host.h"
#include "image_io.h"
#include "plugin_host.h"
#include "sheet.h"

#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kFilterFailed = 1;  // the filter reported failure, was aborted, or its dialog failed
constexpr int kBadInput = 2;      // usage error, or a file that cannot be used

const char* const kUsage =
    "usage:\n"
    "  flthost info      PLUGIN.flt\n"
    "  flthost about     PLUGIN.flt\n"
    "  flthost configure PLUGIN.flt --settings FILE\n"
    "  flthost defaults  PLUGIN.flt --settings FILE\n"
    "  flthost run       PLUGIN.flt --in IN --out OUT [--settings FILE]\n"
    "                    [--object-ids FILE] [--material-ids FILE] [--without-ids]\n"
    "                    [--frames FIRST-LAST] [--quiet] [--log-messages FILE] [--abort-after N]\n"
    "  flthost sheet     --out SHEET.png [--columns N] [--label TEXT] IMAGE [[--label TEXT] IMAGE]...\n"
    "\n"
    "Images: PNG (8 or 16 bits) or OpenEXR in; .png (16-bit RGBA) or .exr (float RGBA) out.\n"
    "With --frames, a run of # in --in, --out and the id files stands for the frame number\n"
    "(shot_####.exr). Exit status: 0 done, 1 the filter failed or was aborted, 2 bad input.\n";

int Fail(int status, const std::string& subject, const std::string& what) {
    if (subject.empty())
        std::fprintf(stderr, "flthost: %s\n", what.c_str());
    else
        std::fprintf(stderr, "flthost: %s: %s\n", subject.c_str(), what.c_str());
    return status;
}

int Usage(const std::string& what) { return Fail(kBadInput, "", what + " (flthost --help lists the commands)"); }

// ---- command line

struct Options {
    std::string command;
    std::string plugin;
    std::map<std::string, std::string> values;
    bool quiet = false;
    bool withoutIds = false;
    std::vector<std::pair<std::string, std::string>> sheetImages;  // label, path
};

bool TakesValue(const std::string& option) {
    static const char* const names[] = {"--settings", "--in", "--out", "--object-ids", "--material-ids",
                                        "--log-messages", "--abort-after", "--frames", "--columns", "--label"};
    for (const char* name : names)
        if (option == name) return true;
    return false;
}

bool Allowed(const std::string& command, const std::string& option) {
    if (command == "configure" || command == "defaults") return option == "--settings";
    if (command == "run")
        return option != "--columns" && option != "--label";
    if (command == "sheet") return option == "--out" || option == "--columns" || option == "--label";
    return false;
}

// Returns an empty text when the line is good, else what is wrong.
std::string Parse(int argc, char** argv, Options& options) {
    if (argc < 2) return "no command given";
    options.command = argv[1];
    int i = 2;
    if (options.command != "sheet") {
        if (i >= argc || std::strncmp(argv[i], "--", 2) == 0) return options.command + ": the plug-in file is missing";
        options.plugin = argv[i++];
    }
    std::string pendingLabel;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            if (options.command != "sheet") return options.command + ": unexpected argument '" + arg + "'";
            options.sheetImages.push_back({pendingLabel, arg});
            pendingLabel.clear();
            continue;
        }
        if (arg == "--quiet" || arg == "--without-ids") {
            if (options.command != "run") return options.command + ": " + arg + " belongs to the run command";
            (arg == "--quiet" ? options.quiet : options.withoutIds) = true;
            continue;
        }
        if (!TakesValue(arg)) return options.command + ": unknown option " + arg;
        if (!Allowed(options.command, arg)) return options.command + ": " + arg + " does not belong to this command";
        if (i + 1 >= argc) return options.command + ": " + arg + " needs a value";
        const std::string value = argv[++i];
        if (arg == "--label") {
            pendingLabel = value;
            continue;
        }
        if (options.values.count(arg)) return options.command + ": " + arg + " given twice";
        options.values[arg] = value;
    }
    if (!pendingLabel.empty()) return options.command + ": --label '" + pendingLabel + "' has no image after it";
    return "";
}

std::optional<std::string> Value(const Options& options, const char* name) {
    auto found = options.values.find(name);
    if (found == options.values.end()) return std::nullopt;
    return found->second;
}

bool ParseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// ---- files

// True when both names lead to one file (or one place, for a file not yet made).
bool SameFile(const std::string& a, const std::string& b) {
    char fullA[MAX_PATH * 4], fullB[MAX_PATH * 4];
    if (GetFullPathNameA(a.c_str(), sizeof fullA, fullA, nullptr) && GetFullPathNameA(b.c_str(), sizeof fullB, fullB, nullptr) &&
        lstrcmpiA(fullA, fullB) == 0)
        return true;
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool ok = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    return identity(a, infoA) && identity(b, infoB) && infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool StderrIsTerminal() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    return handle && handle != INVALID_HANDLE_VALUE &&
           (GetConsoleMode(handle, &mode) || GetFileType(handle) == FILE_TYPE_CHAR);
}

// Reads a settings file into the filter: exactly SettingsSize bytes that LoadSettings takes.
int LoadSettingsFile(const LoadedPlugin& plugin, ImageFilter& filter, const std::string& path) {
    std::vector<uint8_t> block;
    std::string error;
    if (!ReadWholeFile(path, block, error)) return Fail(kBadInput, path, error);
    const unsigned long size = filter.SettingsSize();
    if (block.size() != size)
        return Fail(kBadInput, path,
                    "the file holds " + std::to_string(block.size()) + " bytes; a settings block of " +
                        plugin.DisplayName() + " is " + std::to_string(size) + " bytes");
    block.resize(std::max<size_t>(block.size(), 4));
    if (filter.LoadSettings(block.data()) != 1)
        return Fail(kBadInput, path, std::string("not a settings block of ") + plugin.DisplayName() +
                                         " (its first word is not the filter's magic number)");
    return kSuccess;
}

int WriteSettingsFile(ImageFilter& filter, const std::string& path) {
    std::string error;
    if (!WriteFileAtomically(path, SaveBlock(filter), error)) return Fail(kBadInput, path, error);
    return kSuccess;
}

// ---- info, about, configure, defaults

std::string Quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "(none)"; }

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

int Info(const LoadedPlugin& plugin) {
    std::string error;
    FilterPtr filter = plugin.Create(error);
    if (!filter) return Fail(kBadInput, plugin.path(), error);
    ClassDescriptor& d = *plugin.descriptor;
    const ClassIdentifier id = d.Identifier();
    const std::vector<uint8_t> block = SaveBlock(*filter);
    std::string bytes;
    for (uint8_t b : block) {
        char text[4];
        std::snprintf(text, sizeof text, "%s%02X", bytes.empty() ? "" : " ", b);
        bytes += text;
    }
    const unsigned long channels = filter->ChannelsRequired();
    std::printf("file:              %s\n", plugin.path().c_str());
    std::printf("description:       %s\n", Quoted(plugin.description).c_str());
    std::printf("display name:      %s\n", Quoted(d.DisplayName()).c_str());
    std::printf("category:          %s\n", Quoted(d.CategoryText()).c_str());
    std::printf("long description:  %s\n", Quoted(filter->LongDescription()).c_str());
    std::printf("class id:          %s %s\n", Hex(id.first).c_str(), Hex(id.second).c_str());
    std::printf("super class:       %s\n", Hex(d.SuperClass()).c_str());
    std::printf("classes:           %d\n", plugin.numberOfClasses);
    std::printf("library version:   %s\n", Hex(static_cast<uint32_t>(plugin.libraryVersion)).c_str());
    std::printf("filter version:    %s\n", Hex(filter->FilterVersion()).c_str());
    std::printf("capabilities:      %lu\n", filter->Capabilities());
    std::printf("settings size:     %lu bytes\n", filter->SettingsSize());
    std::printf("default settings:  %s\n", bytes.c_str());
    std::printf("channels required: %s (mask %lu)\n", ChannelNames(channels).c_str(), channels);
    return kSuccess;
}

int About(const LoadedPlugin& plugin) {
    std::string error;
    FilterPtr filter = plugin.Create(error);
    if (!filter) return Fail(kBadInput, plugin.path(), error);
    const int result = filter->ShowAboutBox(nullptr);
    if (result == -1)
        return Fail(kFilterFailed, plugin.path(),
                    std::string(plugin.DisplayName()) + " could not open its About box (ShowAboutBox gave -1)");
    return kSuccess;
}

int Configure(const LoadedPlugin& plugin, const std::string& settingsPath) {
    std::string error;
    FilterPtr filter = plugin.Create(error);
    if (!filter) return Fail(kBadInput, plugin.path(), error);
    if (FileExists(settingsPath)) {
        if (int status = LoadSettingsFile(plugin, *filter, settingsPath)) return status;
    }
    const int result = filter->ShowSettings(nullptr);
    if (result == 1) return WriteSettingsFile(*filter, settingsPath);
    if (result == 0) {
        std::fprintf(stderr, "flthost: %s: cancelled; the file is as it was\n", settingsPath.c_str());
        return kSuccess;
    }
    return Fail(kFilterFailed, plugin.path(),
                std::string(plugin.DisplayName()) + " could not open its settings dialog (ShowSettings gave " +
                    std::to_string(result) + ")");
}

int Defaults(const LoadedPlugin& plugin, const std::string& settingsPath) {
    std::string error;
    FilterPtr filter = plugin.Create(error);
    if (!filter) return Fail(kBadInput, plugin.path(), error);
    return WriteSettingsFile(*filter, settingsPath);
}

// ---- run

// A name with one run of '#' standing for the frame number, zero-padded to the run's length.
struct Pattern {
    std::string head, tail;
    size_t digits = 0;  // 0: no run, the name is used as it is
    std::string At(uint64_t frame) const {
        if (!digits) return head;
        std::string number = std::to_string(frame);
        if (number.size() < digits) number.insert(0, digits - number.size(), '0');
        return head + number + tail;
    }
};

// Empty text when good.
std::string MakePattern(const std::string& name, bool sequence, Pattern& pattern) {
    pattern.head = name;
    if (!sequence) return "";
    const size_t first = name.find('#');
    if (first == std::string::npos) return "";
    const size_t end = name.find_first_not_of('#', first);
    const size_t last = end == std::string::npos ? name.size() : end;
    if (name.find('#', last) != std::string::npos) return name + ": more than one run of # in the name";
    pattern.head = name.substr(0, first);
    pattern.tail = name.substr(last);
    pattern.digits = last - first;
    return "";
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string text = length && length < sizeof full ? std::string(full, length) : path;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True when the pattern names this file for a frame of first..last.
bool PatternCovers(const Pattern& pattern, const std::string& name, uint64_t first, uint64_t last) {
    if (!pattern.digits) return SameFile(pattern.head, name);
    const std::string head = FullPath(pattern.head + "0" + pattern.tail);
    const std::string full = FullPath(name);
    // The full path of the pattern with a one-digit number, split back around that digit.
    const size_t at = head.size() - pattern.tail.size() - 1;
    const std::string before = head.substr(0, at), after = head.substr(at + 1);
    if (full.size() <= before.size() + after.size() || full.compare(0, before.size(), before) != 0 ||
        full.compare(full.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::string number = full.substr(before.size(), full.size() - before.size() - after.size());
    uint64_t n = 0;
    for (char c : number) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > UINT64_MAX / 10) return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    Pattern digitsOnly = pattern;
    digitsOnly.head = digitsOnly.tail = "";
    return n >= first && n <= last && digitsOnly.At(n) == number;
}

struct IdSource {
    Pattern pattern;
    IdKind kind = IdKind::Object;
    bool given = false;
    // The one map of a name without '#', read once.
    bool cached = false;
    IdMap map;
};

// Reads the id map of this frame (or the cached one) and checks its size against the frame.
int LoadIds(IdSource& source, uint64_t frameNumber, const std::string& inPath, const Frame& frame, const IdMap*& map) {
    const std::string path = source.pattern.At(frameNumber);
    if (!source.cached) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadWholeFile(path, bytes, error)) return Fail(kBadInput, path, error);
        source.map = IdMap{};
        if (!DecodeIdMap(bytes, source.kind, source.map, error)) return Fail(kBadInput, path, error);
        source.cached = source.pattern.digits == 0;
    }
    if (source.map.width != frame.width || source.map.height != frame.height)
        return Fail(kBadInput, path,
                    "the id map is " + std::to_string(source.map.width) + " x " + std::to_string(source.map.height) +
                        " pixels, the frame " + inPath + " is " + std::to_string(frame.width) + " x " +
                        std::to_string(frame.height));
    map = &source.map;
    return kSuccess;
}

// Nothing a run writes may land on one of its inputs, nor the log on the output. Empty text when good.
std::string Overlap(const std::string& target, const std::vector<std::string>& inputs, const std::string& log) {
    for (const std::string& input : inputs) {
        if (SameFile(target, input)) return "the output " + target + " would overwrite the input " + input;
        if (!log.empty() && SameFile(log, input)) return "the message log " + log + " would overwrite the input " + input;
    }
    if (!log.empty() && SameFile(log, target)) return "the message log and the output are one file: " + target;
    return "";
}

struct BitmapDeleter {
    void operator()(Bitmap* bitmap) const { BitmapHost::Destroy(bitmap); }
};

int Run(const LoadedPlugin& plugin, const Options& options) {
    const auto in = Value(options, "--in");
    const auto out = Value(options, "--out");
    if (!in) return Usage("run: --in is missing");
    if (!out) return Usage("run: --out is missing");
    const OutputFormat format = FormatFromName(*out);
    if (format == OutputFormat::Unknown) return Usage("run: --out must name a .png or .exr file: " + *out);

    uint64_t first = 0, last = 0;
    const auto frames = Value(options, "--frames");
    const bool sequence = frames.has_value();
    if (sequence) {
        const size_t dash = frames->find('-');
        if (dash == std::string::npos || !ParseCount(frames->substr(0, dash), first) ||
            !ParseCount(frames->substr(dash + 1), last) || first > last)
            return Usage("run: --frames wants FIRST-LAST, two frame numbers with FIRST <= LAST: " + *frames);
    }
    Pattern inPattern, outPattern;
    std::string problem = MakePattern(*in, sequence, inPattern);
    if (problem.empty()) problem = MakePattern(*out, sequence, outPattern);
    if (!problem.empty()) return Usage("run: " + problem);
    if (sequence && (!inPattern.digits || !outPattern.digits))
        return Usage("run: with --frames, --in and --out each need a run of # for the frame number");

    IdSource objectIds, materialIds;
    objectIds.kind = IdKind::Object;
    materialIds.kind = IdKind::Material;
    for (auto [source, name] : {std::pair{&objectIds, "--object-ids"}, std::pair{&materialIds, "--material-ids"}}) {
        if (auto path = Value(options, name)) {
            if (options.withoutIds) return Usage(std::string("run: ") + name + " and --without-ids exclude each other");
            problem = MakePattern(*path, sequence, source->pattern);
            if (!problem.empty()) return Usage("run: " + problem);
            source->given = true;
        }
    }

    uint64_t abortAfter = 0;
    if (auto text = Value(options, "--abort-after")) {
        if (!ParseCount(*text, abortAfter) || abortAfter == 0)
            return Usage("run: --abort-after wants a query number from 1 on: " + *text);
    }

    std::string error;
    FilterPtr filter = plugin.Create(error);
    if (!filter) return Fail(kBadInput, plugin.path(), error);
    const auto settings = Value(options, "--settings");
    if (settings) {
        if (int status = LoadSettingsFile(plugin, *filter, *settings)) return status;
    }

    // The log is opened before the first frame: no frame's input may be that file.
    if (auto logPath = Value(options, "--log-messages")) {
        std::vector<const Pattern*> inputs = {&inPattern};
        for (IdSource* source : {&objectIds, &materialIds})
            if (source->given) inputs.push_back(&source->pattern);
        for (const Pattern* input : inputs)
            if (PatternCovers(*input, *logPath, first, last))
                return Usage("run: the message log " + *logPath + " would overwrite an input");
        if (SameFile(*logPath, plugin.path()) || (settings && SameFile(*logPath, *settings)))
            return Usage("run: the message log " + *logPath + " would overwrite an input");
    }

    ProgressWindow progress;
    if (!progress.ok()) return Fail(kFilterFailed, "", "cannot create the progress window");
    progress.AbortAtQuery(abortAfter);
    progress.DrawBar(!options.quiet && StderrIsTerminal());
    FILE* log = nullptr;
    if (auto logPath = Value(options, "--log-messages")) {
        log = std::fopen(logPath->c_str(), "wb");
        if (!log) return Fail(kBadInput, *logPath, "cannot create the message log");
        progress.LogTo(log);
    }
    struct LogCloser {
        FILE* file;
        ~LogCloser() {
            if (file) std::fclose(file);
        }
    } logCloser{log};
    ProgressWindow::CatchInterrupts();

    int status = kSuccess;
    bool notedObject = false, notedMaterial = false;
    for (uint64_t n = first; n <= last; ++n) {
        const std::string inPath = inPattern.At(n);
        const std::string outPath = outPattern.At(n);
        std::vector<std::string> inputs = {inPath, plugin.path()};
        if (settings) inputs.push_back(*settings);
        for (IdSource* source : {&objectIds, &materialIds})
            if (source->given) inputs.push_back(source->pattern.At(n));
        problem = Overlap(outPath, inputs, Value(options, "--log-messages").value_or(""));
        if (!problem.empty()) return Usage("run: " + problem);
        std::vector<uint8_t> bytes;
        Frame frame;
        if (!ReadWholeFile(inPath, bytes, error)) return Fail(kBadInput, inPath, error);
        if (!DecodeFrame(bytes, frame, error)) return Fail(kBadInput, inPath, error);
        bytes = {};

        // The channels the filter asks for, from the frame, an id file, or zeros.
        const unsigned long wanted = filter->ChannelsRequired();
        const IdMap* objectMap = nullptr;
        const IdMap* materialMap = nullptr;
        if (!options.withoutIds && (wanted & CHANNEL_OBJECT_ID) && objectIds.given)
            if (int s = LoadIds(objectIds, n, inPath, frame, objectMap)) return s;
        if (!options.withoutIds && (wanted & CHANNEL_MATERIAL_ID) && materialIds.given)
            if (int s = LoadIds(materialIds, n, inPath, frame, materialMap)) return s;

        std::unique_ptr<Bitmap, BitmapDeleter> bitmap(
            BitmapHost::Create(static_cast<uint16_t>(frame.width), static_cast<uint16_t>(frame.height)));
        if (!bitmap) return Fail(kBadInput, inPath, "not enough memory for a frame of this size");
        std::memcpy(BitmapHost::Pixels(bitmap.get()), frame.pixels.data(), frame.pixels.size() * sizeof(BMM_Color_64));
        frame.pixels = {};
        const size_t count = static_cast<size_t>(frame.width) * frame.height;

        if (!options.withoutIds && (wanted & CHANNEL_OBJECT_ID)) {
            uint16_t* channel = BitmapHost::AddObjectChannel(bitmap.get());
            if (!channel) return Fail(kBadInput, inPath, "not enough memory for the object id channel");
            if (objectMap)
                std::memcpy(channel, objectMap->ids.data(), count * sizeof(uint16_t));
            else if (frame.hasObjectIds)
                std::memcpy(channel, frame.objectIds.data(), count * sizeof(uint16_t));
            else if (!notedObject && !options.quiet) {
                std::fprintf(stderr, "flthost: %s: %s asks for object ids and no input has them; every pixel gets id 0\n",
                             inPath.c_str(), plugin.DisplayName());
                notedObject = true;
            }
        }
        if (!options.withoutIds && (wanted & CHANNEL_MATERIAL_ID)) {
            uint8_t* channel = BitmapHost::AddMaterialChannel(bitmap.get());
            if (!channel) return Fail(kBadInput, inPath, "not enough memory for the material id channel");
            if (materialMap)
                for (size_t p = 0; p < count; ++p) channel[p] = static_cast<uint8_t>(materialMap->ids[p]);
            else if (frame.hasMaterialIds)
                std::memcpy(channel, frame.materialIds.data(), count);
            else if (!notedMaterial && !options.quiet) {
                std::fprintf(stderr,
                             "flthost: %s: %s asks for material effects ids and no input has them; every pixel gets id 0\n",
                             inPath.c_str(), plugin.DisplayName());
                notedMaterial = true;
            }
        }
        const uint32_t width = frame.width, height = frame.height;
        frame = Frame{};

        if (log && sequence) std::fprintf(log, "frame %llu\n", static_cast<unsigned long long>(n));
        progress.BeginFrame(sequence ? "frame " + std::to_string(n) : std::string(plugin.DisplayName()));
        filter->SetSource(bitmap.get());
        const int result = filter->Process(progress.handle());
        filter->SetSource(nullptr);
        progress.EndFrame();

        if (result != 1) {
            if (progress.aborted() || ProgressWindow::Interrupted())
                return Fail(kFilterFailed, inPath, "aborted; " + outPath + " not written");
            Fail(kFilterFailed, inPath,
                 std::string(plugin.DisplayName()) + " reported failure; " + outPath + " not written");
            status = kFilterFailed;
            continue;
        }
        std::vector<uint8_t> encoded;
        const BMM_Color_64* pixels = BitmapHost::Pixels(bitmap.get());
        const bool encodedOk = format == OutputFormat::Png ? EncodePng16(width, height, pixels, encoded, error)
                                                           : EncodeExr(width, height, pixels, encoded, error);
        if (!encodedOk || !WriteFileAtomically(outPath, encoded, error)) return Fail(kBadInput, outPath, error);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in \n alone, on a terminal, in a pipe and in the message log alike.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0 ||
                      std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kSuccess;
    }
    Options options;
    const std::string problem = Parse(argc, argv, options);
    if (!problem.empty()) return Usage(problem);
    const std::string& c = options.command;
    if (c == "sheet") return MakeContactSheet(options.values.count("--out") ? options.values["--out"] : "",
                                              options.values.count("--columns") ? options.values["--columns"] : "",
                                              options.sheetImages);
    if (c != "info" && c != "about" && c != "configure" && c != "defaults" && c != "run")
        return Usage("unknown command '" + c + "'");
    if ((c == "configure" || c == "defaults") && !options.values.count("--settings"))
        return Usage(c + ": --settings FILE is missing");

    LoadedPlugin plugin;
    std::string error;
    if (!plugin.Load(options.plugin, error)) return Fail(kBadInput, options.plugin, error);
    if (c == "info") return Info(plugin);
    if (c == "about") return About(plugin);
    if (c == "configure") return Configure(plugin, options.values["--settings"]);
    if (c == "defaults") return Defaults(plugin, options.values["--settings"]);
    return Run(plugin, options);
}

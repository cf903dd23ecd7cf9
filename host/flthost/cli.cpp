#include "cli.h"

#include <cctype>
#include <cstring>

const char* const kUsage =
    "usage:\n"
    "  flthost info      PLUGIN.flt\n"
    "  flthost about     PLUGIN.flt\n"
    "  flthost configure PLUGIN.flt --settings FILE\n"
    "  flthost defaults  PLUGIN.flt --settings FILE\n"
    "  flthost run       PLUGIN.flt [--settings FILE] [--then PLUGIN.flt [--settings FILE]]...\n"
    "                    --in IN --out OUT [--object-ids FILE] [--material-ids FILE] [--without-ids]\n"
    "                    [--object-id-channel NAME] [--material-id-channel NAME]\n"
    "                    [--frames FIRST-LAST] [--jobs N] [--skip-existing]\n"
    "                    [--layer NAME] [--exr-pixel half|float] [--png-level 0-9] [--jpeg-quality N]\n"
    "                    [--colour auto|none]\n"
    "                    [--quiet] [--log-messages FILE] [--abort-after N]\n"
    "  flthost sheet     --out SHEET.png [--columns N] [--label TEXT] IMAGE [[--label TEXT] IMAGE]...\n"
    "\n"
    "Images: PNG (1 to 16 bits) or OpenEXR in; .png or .exr out, by the name. An output of the input's\n"
    "format keeps everything but the filtered pixels (an EXR's parts, layers, pixel types, compression\n"
    "and attributes); between scene-linear EXR and display files the sRGB transfer applies (--colour\n"
    "none: never). --layer chooses an EXR's colour layer (default: Combined, else R, G, B).\n"
    "With --frames, a run of # in --in, --out and the id files stands for the frame number\n"
    "(shot_####.exr); a frame that cannot be done is reported and the next one tried.\n"
    "--then adds a filter to the queue: every frame is decoded once, goes through each filter in\n"
    "order, and is encoded once. --jobs N does N frames at once (default: one per core).\n"
    "--skip-existing leaves out every frame whose output is already there.\n"
    "--object-id-channel and --material-id-channel take the ids from a channel of that name (of the\n"
    "frame's EXR, or of the id file when one is given), for renderers that name their passes otherwise.\n"
    "Exit status: 0 done, 1 the filter failed or was aborted (Ctrl-C too), 2 bad input or a failed write.\n";

namespace {

bool TakesValue(const std::string& option) {
    static const char* const names[] = {"--settings", "--in", "--out", "--object-ids", "--material-ids",
                                        "--log-messages", "--abort-after", "--frames", "--columns", "--label",
                                        "--then", "--jobs", "--exr-pixel", "--png-level", "--object-id-channel",
                                        "--material-id-channel", "--layer", "--jpeg-quality", "--colour"};
    for (const char* name : names)
        if (option == name) return true;
    return false;
}

bool Allowed(const std::string& command, const std::string& option) {
    if (command == "configure" || command == "defaults") return option == "--settings";
    if (command == "run") return option != "--columns" && option != "--label";
    if (command == "sheet") return option == "--out" || option == "--columns" || option == "--label";
    return false;
}

}  // namespace

std::optional<std::string> Options::Value(const char* name) const {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

std::string Parse(int argc, char** argv, Options& options) {
    if (argc < 2) return "no command given";
    options.command = argv[1];
    int i = 2;
    if (options.command != "sheet") {
        if (i >= argc || std::strncmp(argv[i], "--", 2) == 0) return options.command + ": the plug-in file is missing";
        options.plugin = argv[i++];
        options.queue.push_back({options.plugin, std::nullopt});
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
        if (arg == "--quiet" || arg == "--without-ids" || arg == "--skip-existing") {
            if (options.command != "run") return options.command + ": " + arg + " belongs to the run command";
            (arg == "--quiet" ? options.quiet : arg == "--without-ids" ? options.withoutIds : options.skipExisting) = true;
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
        if (arg == "--then") {
            options.queue.push_back({value, std::nullopt});
            continue;
        }
        if (arg == "--settings" && options.command == "run") {
            std::optional<std::string>& settings = options.queue.back().settings;
            if (settings) return options.command + ": --settings given twice for " + options.queue.back().plugin;
            settings = value;
            if (options.queue.size() == 1) options.values[arg] = value;
            continue;
        }
        if (options.values.count(arg)) return options.command + ": " + arg + " given twice";
        options.values[arg] = value;
    }
    if (!pendingLabel.empty()) return options.command + ": --label '" + pendingLabel + "' has no image after it";
    return "";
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

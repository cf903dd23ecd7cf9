/*
 * Turns the argument list into an Options value and prints the usage from the same two tables, one
 * of commands and one of options. Parse picks the command's row, takes its plug-in, then hands
 * each option to TakeOption, which finds the row, checks it against the command and calls the
 * row's apply function to store the value. Problems travel back as text, an empty text meaning
 * success, and the first one ends the parse. Required options are checked last, once the whole
 * line has been read.
 */
#include "cli.h"

#include "frames.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace {

// One bit a command, so an option row can name several commands in one mask. A new command needs
// the next free bit, and kAll has to grow with it, or --help will not be accepted there.
enum Command : unsigned { kInfo = 1, kAbout = 2, kConfigure = 4, kDefaults = 8, kRun = 16, kSheet = 32, kAll = 63 };

struct CommandRow {
    const char* name;
    unsigned bit;
    const char* operand;  // what follows the command before its options
    const char* help;
};

// The usage lists commands in this order. Synopsis pads names to ten characters, so a name here
// must stay shorter than that.
const CommandRow kCommands[] = {
    {"info", kInfo, "PLUGIN.flt", "names, class id, versions, settings size and the channels the filter asks for"},
    {"about", kAbout, "PLUGIN.flt", "the filter's About box"},
    {"configure", kConfigure, "PLUGIN.flt", "the settings dialog: OK saves the file, Cancel keeps it (exit 3)"},
    {"defaults", kDefaults, "PLUGIN.flt", "writes a new filter's settings block"},
    {"run", kRun, "PLUGIN.flt", "runs the queue of filters over a frame or a sequence"},
    {"sheet", kSheet, "", "a contact sheet of images, each with its label"},
};

// Stores the number only when it is within the range; otherwise value keeps what it had. The
// bounds are cast to unsigned, so low must not be negative. A zlib level of 12 gives "--png-level
// wants a zlib level from 0 to 9: 12".
std::string Integer(const std::string& text, int low, int high, std::optional<int>& value, const char* what) {
    uint64_t n = 0;
    if (!ParseCount(text, n) || n < static_cast<uint64_t>(low) || n > static_cast<uint64_t>(high))
        return std::string(what) + " from " + std::to_string(low) + " to " + std::to_string(high) + ": " + text;
    value = static_cast<int>(n);
    return "";
}

// Stores without looking at what the slot held: TakeOption has already turned away a second use of
// a row that does not repeat. Returning the empty text lets a table row be a single call.
std::string Once(std::optional<std::string>& slot, const std::string& value) {
    slot = value;
    return "";
}

// One option: its name, its value's form (none for a switch), the commands it applies to, those
// that cannot do without it, whether it may come again, its help, and what it does.
struct OptionRow {
    const char* name;
    const char* value;
    // Both are masks of Command bits. A required option must also have a value form, since Parse
    // puts that form into its message about a missing option.
    unsigned commands, required;
    bool repeats;
    const char* help;
    std::string (*apply)(Options&, const std::string&);
};

// The order of the rows is the order of the usage text. An apply function runs only after
// TakeOption has checked the command, the presence of a value and repetition, so it has just the
// value itself to judge.
const OptionRow kOptions[] = {
    {"--settings", "FILE", kInfo | kConfigure | kDefaults | kRun, kConfigure | kDefaults, true,
     "the filter's settings block (in a run, of the plug-in before it)",
     [](Options& o, const std::string& v) -> std::string {
         // The row may repeat because each filter can have its own file, so the check for a second
         // one is made here, per queue entry. With "run a.flt --settings x --then b.flt --settings
         // y", x goes to a.flt and y to b.flt. Parse puts an entry in the queue before it reads
         // options, so back() is valid.
         if (o.queue.back().settings) return "--settings given twice for " + o.queue.back().plugin;
         o.queue.back().settings = v;
         return "";
     }},
    {"--then", "PLUGIN.flt", kRun, 0, true, "adds a filter to the queue: one decode and one encode a frame",
     [](Options& o, const std::string& v) -> std::string {
         // The new entry becomes the back of the queue, which is where the next --settings goes.
         return o.queue.push_back({v, std::nullopt}), "";
     }},
    {"--in", "IN", kRun, kRun, false, "the frame (PNG, OpenEXR, JPEG or TIFF)",
     [](Options& o, const std::string& v) { return Once(o.in, v); }},
    {"--out", "OUT", kRun | kSheet, kRun | kSheet, false,
     "the result, by extension: .png, .exr, .jpg or .tif; of the input's format, it keeps all but the pixels",
     [](Options& o, const std::string& v) { return Once(o.out, v); }},
    {"--object-ids", "FILE", kRun, 0, false, "object ids from this file",
     [](Options& o, const std::string& v) { return Once(o.objectIds, v); }},
    {"--material-ids", "FILE", kRun, 0, false, "material ids from this file",
     [](Options& o, const std::string& v) { return Once(o.materialIds, v); }},
    {"--object-id-channel", "NAME", kRun, 0, false, "object ids from the EXR channel of that name",
     [](Options& o, const std::string& v) { return Once(o.objectIdChannel, v); }},
    {"--material-id-channel", "NAME", kRun, 0, false, "material ids from the EXR channel of that name",
     [](Options& o, const std::string& v) { return Once(o.materialIdChannel, v); }},
    {"--without-ids", nullptr, kRun, 0, false, "gives the filters no id channel",
     [](Options& o, const std::string&) -> std::string { return o.withoutIds = true, ""; }},
    {"--require-ids", nullptr, kRun, 0, false, "a frame whose inputs lack a channel a filter asks for is exit 2",
     [](Options& o, const std::string&) -> std::string { return o.requireIds = true, ""; }},
    {"--layer", "NAME", kRun, 0, false, "an EXR input's colour layer (default: Combined, else R, G, B)",
     [](Options& o, const std::string& v) { return Once(o.layer, v); }},
    {"--colour", "auto|none", kRun, 0, false,
     "the sRGB transfer between scene-linear EXR and display files (none: never)",
     [](Options& o, const std::string& v) -> std::string {
         if (v != "auto" && v != "none") return "--colour wants auto or none: " + v;
         o.colour = v == "auto" ? ColourMode::Auto : ColourMode::None;
         // Auto is also the default, so the mode alone could not tell an explicit "--colour auto"
         // from no option.
         o.colourGiven = true;
         return "";
     }},
    {"--frames", "LIST", kRun, 0, false, "N, FIRST-LAST, FIRST-LASTxSTEP or a comma list; # or %04d in names",
     [](Options& o, const std::string& v) { return ParseFrames(v, o.frames.emplace()); }},
    {"--jobs", "N", kRun, 0, false, "frames at once (default: one per core, as far as memory goes)",
     [](Options& o, const std::string& v) -> std::string {
         // Zero and anything above 1024 are refused here, so a jobs value that is set lies within
         // that range; an unset one means the option was not given.
         uint64_t n = 0;
         if (!ParseCount(v, n) || n == 0 || n > 1024)
             return "--jobs wants a number of frames at once from 1 to 1024: " + v;
         return o.jobs = n, "";
     }},
    {"--skip-existing", nullptr, kRun, 0, false, "leaves out every frame whose output is there whole",
     [](Options& o, const std::string&) -> std::string { return o.skipExisting = true, ""; }},
    {"--exr-pixel", "half|float", kRun, 0, false, "an EXR output's pixel type (default: the input's)",
     [](Options& o, const std::string& v) -> std::string {
         if (v != "half" && v != "float") return "--exr-pixel wants half or float: " + v;
         return o.exrPixel = v == "half" ? ExrPixel::Half : ExrPixel::Float, "";
     }},
    {"--png-level", "0-9", kRun, 0, false, "a PNG output's zlib level (default 1)",
     [](Options& o, const std::string& v) { return Integer(v, 0, 9, o.pngLevel, "--png-level wants a zlib level"); }},
    {"--jpeg-quality", "1-100", kRun, 0, false, "a JPEG output's quality (default 95)",
     [](Options& o, const std::string& v) {
         return Integer(v, 1, 100, o.jpegQuality, "--jpeg-quality wants a quality");
     }},
    {"--quiet", nullptr, kRun, 0, false, "no progress line (notes and warnings still shown)",
     [](Options& o, const std::string&) -> std::string { return o.quiet = true, ""; }},
    {"--report", "FILE.json", kRun, 0, false, "every frame's result as JSON, written at the end",
     [](Options& o, const std::string& v) { return Once(o.report, v); }},
    {"--log-messages", "FILE", kRun, 0, false, "every message the filters send, one a line",
     [](Options& o, const std::string& v) { return Once(o.log, v); }},
    {"--abort-after", "N", kRun, 0, false, "answers the N-th abort query with an abort",
     [](Options& o, const std::string& v) -> std::string {
         // Zero is refused because abortAfter uses it for "never".
         if (!ParseCount(v, o.abortAfter) || o.abortAfter == 0)
             return "--abort-after wants a query number from 1 on: " + v;
         return "";
     }},
    {"--json", nullptr, kInfo, 0, false, "one JSON object on stdout",
     [](Options& o, const std::string&) -> std::string { return o.json = true, ""; }},
    {"--columns", "N", kSheet, 0, false, "images a row (default 3)",
     [](Options& o, const std::string& v) -> std::string {
         // The number serves only to check the range from 1 to 64; Options keeps the columns as
         // the text that was typed.
         std::optional<int> n;
         const std::string problem = Integer(v, 1, 64, n, "--columns wants a number");
         return problem.empty() ? Once(o.columns, v) : problem;
     }},
    {"--label", "TEXT", kSheet, 0, true, "the caption of the next image",
     [](Options& o, const std::string& v) -> std::string { return o.pendingLabel = v, ""; }},
    {"--help", nullptr, kAll, 0, false, "this command's usage",
     [](Options& o, const std::string&) -> std::string { return o.helpTopic = o.command, o.command = "help", ""; }},
};

// The result points into the static table, so it stays valid for the whole program; null means
// there is no such command. Names must match exactly, with no abbreviations.
const CommandRow* FindCommand(const std::string& name) {
    for (const CommandRow& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// Each option has one row, so the pointer also serves as the option's identity in the set of
// options already seen.
const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Builds one command's usage line, wrapped at 100 columns. Required options stand bare and the
// others in brackets, so for run it shows "--in IN" but "[--jobs N]".
std::string Synopsis(const CommandRow& command) {
    std::string text = std::string("  flthost ") + command.name;
    // The prefix is ten characters and the name is padded to ten more, so the operand starts at
    // column 20, where continuation lines start too. The subtraction is unsigned: a name over ten
    // characters would wrap it to a huge count.
    text.append(10 - std::strlen(command.name), ' ').append(command.operand);
    size_t column = text.size();
    auto add = [&](const std::string& word) {
        // The 1 is the space before the word. A word is never split, so one too long for a line of
        // its own would run past the limit.
        if (column + 1 + word.size() > 100) {
            text.append("\n").append(20, ' ');
            column = 20;
        } else {
            text.append(" ");
            ++column;
        }
        text.append(word);
        column += word.size();
    };
    const bool run = command.bit == kRun;
    if (run) add("[--settings FILE] [--then PLUGIN.flt [--settings FILE]]...");
    for (const OptionRow& o : kOptions) {
        // In a run these two depend on their order, which a flat list cannot show, so they were
        // added by hand above. The sheet's --label is left to the image list below for the same
        // reason.
        const bool queue = run && (std::strcmp(o.name, "--settings") == 0 || std::strcmp(o.name, "--then") == 0);
        if (!(o.commands & command.bit) || queue || std::strcmp(o.name, "--help") == 0 ||
            std::strcmp(o.name, "--label") == 0)
            continue;
        std::string word = o.value ? std::string(o.name) + " " + o.value : o.name;
        add(o.required & command.bit ? word : "[" + word + "]");
    }
    if (command.bit == kSheet) add("IMAGE [[--label TEXT] IMAGE]...");
    return text + "\n";
}

}  // namespace

std::string UsageText(const std::string& name) {
    std::string text = "usage:\n";
    // Collects the bits of the commands shown, so that the option list further down holds just
    // what applies to them. An unknown name leaves it at zero and lists neither commands nor
    // options; Parse refuses such a name before it becomes a help topic.
    unsigned bits = 0;
    for (const CommandRow& c : kCommands)
        if (name.empty() || name == c.name) {
            text += Synopsis(c);
            bits |= c.bit;
        }
    if (name.empty()) text += "  flthost help [COMMAND]\n  flthost --version\n";
    text += "\n";
    for (const CommandRow& c : kCommands)
        if (c.bit & bits) text.append(c.name).append(": ").append(c.help).append("\n");
    text += "\noptions (--opt VALUE or --opt=VALUE):\n";
    for (const OptionRow& o : kOptions) {
        if (!(o.commands & bits)) continue;
        std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        // Help texts line up at column 34. A longer left side still gets one space, so the two
        // never run together.
        left.resize(std::max<size_t>(left.size() + 1, 34), ' ');
        text += left + o.help + "\n";
    }
    if (bits & kRun)
        text +=
            "\nImages: PNG, OpenEXR, JPEG or TIFF in and out (.png, .exr, .jpg or .jpeg, .tif or .tiff). An output of\n"
            "the input's format keeps its channels, depth, compression and metadata; another format gets the\n"
            "nearest form. With --frames, a run of # (or %04d, %d) in --in, --out and the id files stands for\n"
            "the frame number; a frame that cannot be done is reported and the next one tried, and the run ends\n"
            "with a one-line summary.\n";
    text +=
        "\nExit status: 0 done; 1 the filter failed or was aborted (Ctrl-C too); 2 a usage error, bad input,\n"
        "not enough memory or a failed write; 3 configure was cancelled.\n";
    return text;
}

std::string VersionText() { return std::string("flthost ") + FLTHOST_VERSION + "\n"; }

bool IsCommand(const std::string& name) { return FindCommand(name) != nullptr; }

namespace {

// One option and its value, from "--opt value" or "--opt=value"; i moves past what it takes.
std::string TakeOption(int argc, char** argv, int& i, const CommandRow& command, Options& options,
                       std::set<const OptionRow*>& seen) {
    // The short form is turned into the long one so that both use the same table row and the same
    // checks.
    std::string arg = std::strcmp(argv[i], "-h") == 0 ? "--help" : argv[i];
    std::optional<std::string> value;
    // Only the first equals sign splits, so "--out=a=b.png" names the file a=b.png. An empty
    // value, as in "--label=", still counts as given, which is why value is optional rather than
    // just empty.
    if (const size_t equals = arg.find('='); equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.resize(equals);
    }
    const OptionRow* option = FindOption(arg);
    if (!option) return "unknown option " + arg;
    if (!(option->commands & command.bit)) return arg + " does not belong to this command";
    if (!option->value && value) return arg + " takes no value";
    if (option->value && !value) {
        if (i + 1 >= argc) return arg + " needs a value (" + option->value + ")";
        // The next argument is taken as it is, even if it begins with dashes. Moving i here keeps
        // Parse from reading the value again as an argument.
        value = argv[++i];
    }
    // The insertion has to happen for repeatable options too, because Parse uses the same set to
    // find required options that never came.
    if (!seen.insert(option).second && !option->repeats) return arg + " given twice";
    return option->apply(options, value.value_or(""));
}

}  // namespace

// Fills options as it goes, so after a problem they may be half filled and only the returned text
// counts. Options should come in fresh, since entries are added to its lists without clearing
// them.
std::string Parse(int argc, char** argv, Options& options) {
    if (argc < 2) return "no command given";
    const std::string first = argv[1];
    if (first == "--version") return argc == 2 ? (options.command = "version", "") : "--version takes nothing after it";
    if (first == "help" || first == "--help" || first == "-h") {
        options.command = "help";
        if (argc > 3) return "help takes at most one command";
        if (argc == 3 && !IsCommand(argv[2])) return std::string("unknown command '") + argv[2] + "'";
        if (argc == 3) options.helpTopic = argv[2];
        return "";
    }
    const CommandRow* command = FindCommand(first);
    if (!command) return "unknown command '" + first + "'";
    options.command = first;
    int i = 2;
    if (command->bit != kSheet) {
        // Looked at before the plug-in, so that "flthost run --help" works without one. A later
        // --help goes through the option table instead.
        const bool help = i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0);
        if (help) return options.helpTopic = first, options.command = "help", "";
        // An argument with two leading dashes is taken for an option, so the plug-in has to come
        // right after the command.
        if (i >= argc || std::strncmp(argv[i], "--", 2) == 0) return first + ": the plug-in file is missing";
        options.plugin = argv[i++];
        options.queue.push_back({options.plugin, std::nullopt});
    } else {
        // A sheet has no plug-in, but an empty entry keeps the queue from being empty, so
        // Options::settings() can still read its front.
        options.queue.push_back({"", std::nullopt});
    }
    std::set<const OptionRow*> seen;
    // TakeOption leaves i on the last argument it used, and the loop's own step moves past it.
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg.rfind("--", 0) == 0) {
            const std::string problem = TakeOption(argc, argv, i, *command, options, seen);
            if (!problem.empty()) return first + ": " + problem;
            // The --help row has changed the command, so parsing stops here: required options do
            // not matter to someone asking for help.
            if (options.command == "help") return "";
            continue;
        }
        if (command->bit != kSheet) return first + ": unexpected argument '" + arg + "'";
        // A label belongs to one image only, so it is cleared after use. "--label A x.png y.png"
        // gives x.png the label A and y.png an empty one.
        options.sheetImages.push_back({options.pendingLabel.value_or(""), arg});
        options.pendingLabel.reset();
    }
    if (options.pendingLabel) return first + ": --label '" + *options.pendingLabel + "' has no image after it";
    // Done after the loop because options may come in any order. The first one missing, in table
    // order, is the one reported.
    for (const OptionRow& o : kOptions)
        if ((o.required & command->bit) && !seen.count(&o))
            return first + ": " + o.name + " " + o.value + " is missing";
    return "";
}

bool ParseCount(const std::string& text, uint64_t& value) {
    // Eighteen digits at most stay below 10^18, well within 64 bits, so the sum below cannot
    // overflow. Leading zeros count toward the limit.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        // Signs, spaces and points are refused as well. The cast matters because isdigit is
        // undefined for a negative char. After a failure value may hold the digits read so far, as
        // 12 for "12x", so callers must go by the result.
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The command line: which command, which plug-in, and the options with their values, all read
// through one table of options (cli.cpp) from which the usage text comes too.
#pragma once

#include "image_files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One filter of a run's queue: its plug-in and, when given, its settings file.
struct QueueEntry {
    std::string plugin;
    std::optional<std::string> settings;
};

enum class ColourMode { Auto, None };

struct Options {
    std::string command;    // "info" ... "sheet"; "help" and "version" for those requests
    std::string helpTopic;  // help: the command asked about, or empty for all
    std::string plugin;
    // The plug-in, then each --then PLUGIN, in order; --settings belongs to the one before it.
    std::vector<QueueEntry> queue;
    std::optional<std::string> in, out, objectIds, materialIds, objectIdChannel, materialIdChannel;
    std::optional<std::string> log, report, layer;
    std::optional<std::vector<uint64_t>> frames;  // --frames, in the order given
    std::optional<uint64_t> jobs;
    uint64_t abortAfter = 0;  // 0: never
    std::optional<ExrPixel> exrPixel;
    std::optional<int> pngLevel, jpegQuality;
    ColourMode colour = ColourMode::Auto;
    bool colourGiven = false;
    bool quiet = false, withoutIds = false, requireIds = false, skipExisting = false, json = false;
    std::optional<std::string> columns;
    std::vector<std::pair<std::string, std::string>> sheetImages;  // label, path
    std::optional<std::string> pendingLabel;                       // a --label not yet followed by its image

    // The first filter's settings file.
    const std::optional<std::string>& settings() const { return queue.front().settings; }
};

// Returns an empty text when the line is good, else what is wrong.
std::string Parse(int argc, char** argv, Options& options);

// The usage of one command, or of every command for an empty name.
std::string UsageText(const std::string& command);
// "flthost VERSION".
std::string VersionText();
bool IsCommand(const std::string& name);

// A decimal count of at most 18 digits.
bool ParseCount(const std::string& text, uint64_t& value);

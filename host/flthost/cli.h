// The command line: which command, which plug-in, and the options with their values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern const char* const kUsage;

// One filter of a run's queue: its plug-in and, when given, its settings file.
struct QueueEntry {
    std::string plugin;
    std::optional<std::string> settings;
};

struct Options {
    std::string command;
    std::string plugin;
    // run: the plug-in, then each --then PLUGIN, in order; --settings belongs to the one before it.
    std::vector<QueueEntry> queue;
    std::map<std::string, std::string> values;
    bool quiet = false;
    bool withoutIds = false;
    bool skipExisting = false;
    std::vector<std::pair<std::string, std::string>> sheetImages;  // label, path

    std::optional<std::string> Value(const char* name) const;
};

// Returns an empty text when the line is good, else what is wrong.
std::string Parse(int argc, char** argv, Options& options);

// A decimal count of at most 18 digits.
bool ParseCount(const std::string& text, uint64_t& value);

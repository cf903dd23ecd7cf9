// Path rules: frame-number patterns, file identity, and what a run may not write over.
#pragma once

#include "image_files.h"

#include <cstdint>
#include <string>
#include <vector>

// A name with one run of '#' (or %d, %0Nd) standing for the frame number, zero-padded to the run's
// length (N); a longer number is written whole.
struct Pattern {
    std::string head, tail;
    size_t digits = 0;  // 0: no run, the name is used as it is
    std::string At(uint64_t frame) const;
    // One name, the same for every frame.
    static Pattern Fixed(const std::string& name) {
        Pattern pattern;
        pattern.head = name;
        return pattern;
    }
};

// Empty text when good. Without sequence, '#' and '%' are ordinary characters.
std::string MakePattern(const std::string& name, bool sequence, Pattern& pattern);

bool FileExists(const std::string& path);

// The format an output is written in, by its name's extension (.png, .exr, any case); false for others.
bool OutputFormatOf(const std::string& path, ImageFormat& format);

// One file of a command, or one per frame when its pattern has a run of '#'.
struct CommandFile {
    Pattern pattern;
    std::string role;        // "the input", "the output", "the message log", ...
    bool temporary = false;  // written beside its name first, then moved over it
};

// Checks, before anything is written, every file a command writes (each frame's output, its
// temporary file, the message log) against every file it reads (each frame's input, the id maps,
// the settings, the plug-in) and against each other, for the frames given (at least one): by full path, and
// by file identity for the files that exist (a link, another spelling, a name Wine folds to an
// existing one). Names that differ only in case are different names. Empty when good, else the
// sentence naming both files.
std::string CheckCommandFiles(const std::vector<CommandFile>& reads, const std::vector<CommandFile>& writes,
                              const std::vector<uint64_t>& frames);

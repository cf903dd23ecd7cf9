// Path rules: frame-number patterns, file identity, and what a run may not write over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A name with one run of '#' standing for the frame number, zero-padded to the run's length.
struct Pattern {
    std::string head, tail;
    size_t digits = 0;  // 0: no run, the name is used as it is
    std::string At(uint64_t frame) const;
};

// Empty text when good. Without sequence, '#' is an ordinary character.
std::string MakePattern(const std::string& name, bool sequence, Pattern& pattern);

// True when both names lead to one file (or one place, for a file not yet made).
bool SameFile(const std::string& a, const std::string& b);
bool FileExists(const std::string& path);

// True when the pattern names this file for a frame of first..last.
bool PatternCovers(const Pattern& pattern, const std::string& name, uint64_t first, uint64_t last);

// Nothing a run writes may land on one of its inputs, nor the log on the output. Empty text when good.
std::string Overlap(const std::string& target, const std::vector<std::string>& inputs, const std::string& log);

// Frame lists as --frames gives them: N, A-B, A-BxS, and comma lists of them ("1-10x2,15,20-22").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A run does at most this many frames; a larger shot is run in chunks.
constexpr uint64_t kMaxFramesPerRun = 1000000;

// Empty text when good: frames holds every frame in the order given, each once.
std::string ParseFrames(const std::string& text, std::vector<uint64_t>& frames);

// Writing a finished output: never half-written, and not at all once Ctrl-C has come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes over path (beside it first, then moved). Exit status: kSuccess, kFilterFailed for
// an interrupt, kBadInput for a write that failed; each failure with its one line.
int WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Writing a finished output: never half-written, and not at all once Ctrl-C has come.
#pragma once

#include "file_io.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes over path: beside it first, moved over it once whole, unless Ctrl-C came before. Exit
// status: kSuccess, kFilterFailed for an interrupt, kBadInput for a failed write or encoding; each
// failure with its one line. encode writes the file's bytes to the sink as it makes them; interrupted,
// when given, says the interrupt's line and gives the status instead.
int WriteOutputFile(const std::string& path, const std::function<bool(ByteSink&, std::string&)>& encode,
                    const std::function<int()>& interrupted = nullptr);
int WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes);

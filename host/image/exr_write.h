// A single-part OpenEXR file written chunk by chunk: the caller makes each chunk's raw bytes, threads
// compress them, a bounded window of chunks is in flight and they reach the sink in order. The offset
// table precedes the chunks, so it is written as zeros and rewritten once every chunk's place is known.
#pragma once

#include "exr_header.h"

#include <functional>

// Fills one slot's raw bytes (channels interleaved line by line, as stored); called on several threads.
using ExrFillChunk = std::function<void(const ExrSlot& slot, uint8_t* raw)>;

bool ExrWriteChunks(ByteSink& sink, const ExrHeader& header, const ExrFillChunk& fill, unsigned threads,
                    std::string& error);

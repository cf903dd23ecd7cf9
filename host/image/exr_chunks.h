// Single-part scanline files of full-resolution channels, stored in increasing y with a lossless codec:
// read and written chunk by chunk through the library's core on the process's task pool, every core
// decoding or encoding a chunk of its own, the chunks written in order. A chunk in which the filter
// left every pixel as it was given is written again as stored, neither decoded for the output nor
// compressed again.
#pragma once

#include "exr_kept.h"

#include <functional>

// Whether the part is read and written chunk by chunk.
bool ExrChunkable(const ExrFile& file, size_t part);

// What is done with a chunk's rows once decoded, on any thread: (planes, the sample of the planes at
// which row first begins, first row from the window's top, rows).
using ExrRowsWork = std::function<void(const std::vector<ExrPlane>&, size_t, size_t, size_t)>;

// Every chunk of kept.fileBytes decoded: into kept.levels[0]'s planes when they hold samples, else
// into planes of the chunk's own (the channels wanted only), which use takes and which are dropped.
bool ExrReadChunks(ExrKept& kept, int threads, const std::vector<bool>& wanted, const ExrRowsWork& use,
                   std::string& error);

// The kept file again with the filtered layer's colour from pixels, in the types it has. attempted is
// false when nothing reached the sink (a header the core cannot write): the file may be written
// another way then.
bool ExrWriteChunks(ByteSink& sink, ExrKept& kept, const BMM_Color_64* pixels, int threads, int zipLevel,
                    bool& attempted, std::string& error);

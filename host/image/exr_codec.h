// OpenEXR behind image_files.h: the dispatcher's view beside kExrModule (image_format.h).
#pragma once

#include "image_files.h"

// An EXR id map (see ReadIdMap): the named channel, else the pass, else the only channel.
bool ExrReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
                  void* ids, std::string& error);

// Single-part scanline files of full-resolution channels with a lossless codec whose samples take more
// than this many bytes decoded are read and written in strips; others keep their samples whole from
// reading to writing, which costs less than decoding the file again. Process-wide; tests set it low.
constexpr uint64_t kExrStripsAbove = uint64_t{256} << 20;
void ExrSetStripsAbove(uint64_t bytes);

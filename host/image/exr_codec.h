// OpenEXR behind image_files.h: the dispatcher's view beside kExrModule (image_format.h).
#pragma once

#include "image_files.h"

// An EXR id map (see ReadIdMap): the named channel, else the pass, else the only channel.
bool ExrReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
                  void* ids, std::string& error);

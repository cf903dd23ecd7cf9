// OpenEXR behind image_files.h: the dispatcher's view of the reader (the writer is declared there).
#pragma once

#include "image_files.h"

bool IsExr(const uint8_t* start, size_t size);  // the first bytes of a file
bool ExrReadInfo(const ByteSource& source, const ReadRequest& request, ImageInfo& info, std::string& error);
bool ExrReadFrame(const ByteSource& source, const ReadRequest& request, FrameTarget& target, ImageInfo& info,
                  std::string& error);
// An EXR id map (see ReadIdMap): the named channel, else the pass, else the only channel.
bool ExrReadIdMap(const ByteSource& source, IdPass pass, const std::string& channel, uint32_t width, uint32_t height,
                  void* ids, std::string& error);

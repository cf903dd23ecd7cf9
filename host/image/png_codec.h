// PNG behind image_files.h: the dispatcher's view of the reader (the writers are declared there).
#pragma once

#include "image_format.h"

bool IsPng(const uint8_t* start, size_t size);  // the first bytes of a file
bool PngReadInfo(const ByteSource& source, ImageInfo& info, std::string& error);
bool PngReadFrame(const ByteSource& source, FrameTarget& target, ImageInfo& info, std::string& error);
// The frame, and when kept is given, everything the writer needs to write the file again. The image
// data is read on the caller's thread: inflating is the reader's whole cost, and a thread ahead of the
// unfiltering gained nothing measurable.
bool PngReadKept(const ByteSource& source, FrameTarget& target, ImageInfo& info, std::unique_ptr<KeptFile>* kept,
                 std::string& error);
// A grey PNG as an id map (see ReadIdMap).
bool PngReadIdMap(const ByteSource& source, IdPass pass, uint32_t width, uint32_t height, void* ids,
                  std::string& error);

// Single-part scanline files in strips of rows: the frame read without keeping its samples, and the
// output made from the file as stored, strip by strip, each strip's colour patched where the filter
// changed it. A frame then takes the frame, the file's bytes and a strip or two.
#pragma once

#include "exr_kept.h"

#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>

#include <functional>

// The threads a file's reader or writer is given: its buffers (about four chunks a thread) stay
// within a strip and a half, however wide the frame.
int ExrLibraryThreads(size_t rowBytes, ExrCompression compression, int threads);
// The plane's samples as fb's slice for its channel over the whole level, to read or write.
void ExrAddSlice(Imf::FrameBuffer& fb, const ExrLevel& level, const ExrPlane& plane);
// Whether a part is read and written in strips: a single-part scanline file of full-resolution channels
// with a lossless codec, whose samples take more than kExrStripsAbove bytes decoded.
bool ExrStreamable(const ExrFile& file, size_t part);
// What is done with a strip: (planes, first row from the window's top, rows).
using ExrStripWork = std::function<void(std::vector<ExrPlane>&, size_t, size_t)>;
// Every strip of level, top to bottom (bottom to top for a file stored in decreasing y), decoded into
// planes of the channels wanted (every one when wanted is empty), then prepare (when given) on the
// decoding thread, then use on the caller's, in order. The next strip is decoded and prepared while
// use takes the one before.
void ExrEachStrip(Imf::InputPart& input, const ExrLevel& level, Imf::Compression compression, int threads,
                  const std::vector<bool>& wanted, bool decreasing, const ExrStripWork& prepare,
                  const ExrStripWork& use);
// The filtered part written strip by strip from the kept file's own samples and the filtered frame.
void ExrWriteStrips(Imf::MultiPartOutputFile& out, const ExrKept& kept, const BMM_Color_64* pixels,
                    const Imf::PixelType (&types)[4], bool withAlpha, int threads);

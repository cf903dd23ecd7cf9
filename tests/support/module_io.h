// An image module driven as the dispatcher drives it: a file read into a frame with what it keeps,
// and a frame written again, in memory.
#pragma once

#include "image_format.h"

#include <string>
#include <vector>

struct ModuleRead {
    bool ok = false;
    std::string error;
    ImageInfo info;
    std::unique_ptr<KeptFile> kept;
    std::vector<BMM_Color_64> pixels;
    int asked = 0;  // times the frame was asked for
};

ModuleRead ReadWith(const ImageFormatModule& module, const std::vector<uint8_t>& file);

struct ModuleWrite {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> file;
    std::vector<std::string> notes;
};

// job.pixels, width, height and kept as the caller set them; notes collected here.
ModuleWrite WriteWith(const ImageFormatModule& module, WriteJob job, const WriteOptions& options = {});

bool SamePixels(const std::vector<BMM_Color_64>& a, const std::vector<BMM_Color_64>& b);

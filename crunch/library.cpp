// The Crunch Compressor library's row of constants and its descriptor.
#include "crunch_filter.h"

extern const LibraryConstants kLibrary{
    "Crunch Compressor 1.0 -- Pellory Graphics 1997",
    "Crunch Compressor",
    " ",
    {0x14166FA0, 0x1361AD93},
    "Pellory - Crunch Compressor",
    102,
    IDD_ABOUT,
    IDD_SETTINGS,
};

class CrunchClassDescriptor final : public FrameDescriptor<CrunchFilter> {};

static CrunchClassDescriptor Descriptor;
ClassDescriptor& LibraryDescriptor = Descriptor;

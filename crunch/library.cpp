// The Crunch Compressor library's row of constants and its descriptor.
#include "crunch_filter.h"
#include "resource.h"  // its ids checked against the typed ones

extern const LibraryConstants kLibrary{
    "Crunch Compressor 1.0 -- Pellory Graphics 1997",
    "Crunch Compressor",
    " ",
    {0x14166FA0, 0x1361AD93},
    "Pellory - Crunch Compressor",
    crunch::kDefaults.magic,
    crunch::kAboutDialog,
    crunch::kSettingsDialog,
};

class CrunchClassDescriptor final : public FrameDescriptor<CrunchFilter> {};

static CrunchClassDescriptor Descriptor;
ClassDescriptor& LibraryDescriptor = Descriptor;

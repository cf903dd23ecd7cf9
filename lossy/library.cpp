// The Lossy Compressor library's row of constants and its descriptor.
#include "lossy_filter.h"
#include "resource.h"  // its ids checked against the typed ones

extern const LibraryConstants kLibrary{
    "Lossy Compressor 1.0 -- Pellory Graphics 1997",
    "Lossy Compressor",
    "",
    {0x5028365C, 0x66C75962},
    "Pellory - Lossy Compressor",
    lossy::kDefaults.magic,
    lossy::kAboutDialog,
    lossy::kSettingsDialog,
};

class LossyClassDescriptor final : public FrameDescriptor<LossyFilter> {};

static LossyClassDescriptor Descriptor;
ClassDescriptor& LibraryDescriptor = Descriptor;

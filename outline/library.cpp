// The Object Outline library's row of constants and its descriptor.
#include "outline_filter.h"
#include "resource.h"  // its ids checked against the typed ones

extern const LibraryConstants kLibrary{
    "Object Outliner Filter 1.0 -- Pellory Graphics 1997",
    "Object Outline",
    "",
    {0x5893100A, 0x447DC898},
    "Pellory - Object Outline",
    outline::kDefaults.magic,
    outline::kAboutDialog,
    outline::kSettingsDialog,
};

class OutlineClassDescriptor final : public FrameDescriptor<OutlineFilter> {};

static OutlineClassDescriptor Descriptor;
ClassDescriptor& LibraryDescriptor = Descriptor;

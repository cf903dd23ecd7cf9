// The Ambient Scene Tint library's row of constants and its descriptor.
#include "ambient_filter.h"
#include "resource.h"  // its ids checked against the typed ones

extern const LibraryConstants kLibrary{
    "Ambient Scene Tint 1.0 -- Pellory Graphics 1997",
    "Ambient Scene Tint",
    "",
    {0x19EF066E, 0x1D34FF86},
    "Pellory - Ambient Scene Tint",
    ambient::kDefaults.magic,
    ambient::kAboutDialog,
    ambient::kSettingsDialog,
};

class AmbientClassDescriptor final : public FrameDescriptor<AmbientFilter> {};

static AmbientClassDescriptor Descriptor;
ClassDescriptor& LibraryDescriptor = Descriptor;

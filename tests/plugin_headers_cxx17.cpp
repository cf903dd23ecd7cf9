// The headers a plug-in includes, compiled as C++17: a plug-in may be built with an older compiler
// than ours, so a C++20-only construct in them fails this build.
#include "ambient_settings.h"
#include "crunch_settings.h"
#include "host_controls.h"
#include "host_image.h"
#include "lossy_settings.h"
#include "outline_settings.h"
#include "plugin.h"
#include "settings_types.h"

static_assert(__cplusplus == 201703L, "this file must be compiled as C++17");

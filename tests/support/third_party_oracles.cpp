// The implementations of Debian's header-only image readers the tests compare flthost with, compiled
// once, without our warnings. PNG is the only format stb_image reads here; tinyexr inflates with zlib.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <zlib.h>
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_THREAD 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>

// flthost run: the plug-in's filter over one frame or a sequence of frames.
#pragma once

#include "cli.h"
#include "library.h"

// Returns the exit status.
int Run(const kit::Library& library, const Options& options);

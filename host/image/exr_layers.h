// Which channels of an OpenEXR file the frame takes: its colour layer, chosen by name or by the
// renderers' conventions, and the id passes.
#pragma once

#include "exr_header.h"

#include <string>

struct ExrLayerChoice {
    size_t part = 0;
    std::string prefix;              // channel names before R, G, B, A ("ViewLayer.Combined.")
    std::string name;                // as lines name the layer
    int rgba[4] = {-1, -1, -1, -1};  // channel indices in the part's header (A: -1 when absent)
};

// wanted: a layer's name, or empty for the default: the layer named Combined (as Blender names its
// passes, "ViewLayer.Combined.R"), else the unnamed R, G, B (of the first part that has them), else
// the only layer with R, G and B. A file where that leaves a choice is an error listing its layers.
bool ExrChooseLayer(const ExrFile& file, const std::string& wanted, ExrLayerChoice& choice, std::string& error);

// The named channel, else the first whose name is the pass alone or ends a layer's name ("IndexOB",
// "ViewLayer.IndexOB", "ViewLayer.IndexOB.X"); -1 when there is none. A name the part lacks is an error.
bool ExrFindPass(const ExrHeader& header, const char* pass, const std::string& named, int& channel, std::string& error);

// The channel names of a header, for lines that list them.
std::string ExrChannelList(const ExrHeader& header);

/*
 * Turns the flat channel list of each part into colour layers and picks the one the frame is made
 * from. A layer exists wherever a channel named R, or ending in .R, has G and B beside it under
 * the same prefix. ExrChooseLayer collects them across the parts, then either matches a requested
 * name or applies a fixed order of preference, and answers a tie with an error that lists the
 * candidates. The id passes are looked up separately, by ExrFindPass, within a single header.
 */
#include "exr_layers.h"

#include <map>

namespace {

bool EndsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "IndexOB" matches IndexOB, ViewLayer.IndexOB and ViewLayer.IndexOB.X, not MyIndexOB.
bool NamesPass(const std::string& name, const std::string& pass) {
    for (const std::string& tail : {pass, pass + ".X"})
        if (name == tail || EndsWith(name, "." + tail)) return true;
    return false;
}

int FindChannel(const ExrHeader& h, const std::string& name) {
    for (size_t c = 0; c < h.channels.size(); ++c)
        if (h.channels[c].name == name) return static_cast<int>(c);
    return -1;
}

std::string LayerName(const ExrFile& file, size_t part, const std::string& prefix) {
    // A prefix that is not empty ends in a dot, since Layers cuts it from a name ending in .R; the
    // dot is dropped here.
    const std::string bare = prefix.empty() ? "" : prefix.substr(0, prefix.size() - 1);
    if (!file.multiPart) return bare;
    const std::string& partName = file.parts[part].header.name;
    // Prefix "Combined." in a part named beauty gives beauty.Combined, and an empty prefix there
    // gives just beauty.
    return bare.empty() ? partName : partName + "." + bare;
}

// Every layer with R, G and B, in file order.
std::vector<ExrLayerChoice> Layers(const ExrFile& file) {
    std::vector<ExrLayerChoice> layers;
    for (size_t p = 0; p < file.parts.size(); ++p) {
        const ExrHeader& h = file.parts[p].header;
        std::map<std::string, int> index;
        // Maps names to indices once per part, so the G, B and A of each layer are found without
        // scanning the channels again.
        for (size_t c = 0; c < h.channels.size(); ++c) index.emplace(h.channels[c].name, static_cast<int>(c));
        for (const ExrChannel& c : h.channels) {
            if (c.name != "R" && !EndsWith(c.name, ".R")) continue;
            ExrLayerChoice layer;
            layer.part = p;
            // Cutting the final R leaves "" for R and "ViewLayer.Combined." for
            // ViewLayer.Combined.R.
            layer.prefix = c.name.substr(0, c.name.size() - 1);
            const char* names[4] = {"R", "G", "B", "A"};
            for (int k = 0; k < 4; ++k) {
                const auto it = index.find(layer.prefix + names[k]);
                layer.rgba[k] = it == index.end() ? -1 : it->second;
            }
            // A layer without alpha is kept, with -1 for A; one without G or B is not a colour
            // layer.
            if (layer.rgba[1] < 0 || layer.rgba[2] < 0) continue;
            layer.name = LayerName(file, p, layer.prefix);
            layers.push_back(layer);
        }
    }
    return layers;
}

std::string Shown(const std::string& name) { return name.empty() ? "(unnamed: R, G, B)" : name; }

bool Ambiguous(const std::vector<const ExrLayerChoice*>& candidates, std::string& error) {
    std::string list;
    for (const ExrLayerChoice* l : candidates) list += (list.empty() ? "" : ", ") + Shown(l->name);
    error = "the file has several colour layers (" + list + "); choose one with --layer NAME";
    return false;
}

// A layer's name ends in Combined: Blender's beauty pass.
bool IsCombined(const ExrLayerChoice& l) {
    const std::string bare = l.prefix.empty() ? "" : l.prefix.substr(0, l.prefix.size() - 1);
    return bare == "Combined" || EndsWith(bare, ".Combined");
}

// Called only when Layers found nothing. A channel R met here therefore lacks G or B, and if G is
// there the missing one must be B. When both are missing, G is named.
bool NoColour(const ExrFile& file, std::string& error) {
    // A layer that has R but lacks G or B says which one.
    for (const ExrPart& part : file.parts)
        for (const ExrChannel& c : part.header.channels)
            if (c.name == "R" || EndsWith(c.name, ".Combined.R") || c.name == "Combined.R") {
                const std::string prefix = c.name.substr(0, c.name.size() - 1);
                error = "channel " + prefix + (FindChannel(part.header, prefix + "G") < 0 ? "G" : "B") + " is missing";
                return false;
            }
    error = "no colour channels (R, G, B, or a layer's Combined.R, Combined.G, Combined.B)";
    return false;
}

// The name must match in full as LayerName builds it, so in a multi-part file it includes the
// part's name. The first match wins.
bool Named(const std::vector<ExrLayerChoice>& layers, const std::string& wanted, ExrLayerChoice& choice,
           std::string& error) {
    for (const ExrLayerChoice& l : layers)
        if (l.name == wanted) {
            choice = l;
            return true;
        }
    std::string list;
    for (const ExrLayerChoice& l : layers) list += (list.empty() ? "" : ", ") + Shown(l.name);
    error = "no colour layer " + wanted + " in the file (it has " + (list.empty() ? "none" : list) + ")";
    return false;
}

}  // namespace

bool ExrChooseLayer(const ExrFile& file, const std::string& wanted, ExrLayerChoice& choice, std::string& error) {
    const std::vector<ExrLayerChoice> layers = Layers(file);
    if (!wanted.empty()) return Named(layers, wanted, choice, error);
    if (layers.empty()) return NoColour(file, error);
    // Both lists point into layers, which stays unchanged until the function returns.
    std::vector<const ExrLayerChoice*> combined, unnamed;
    for (const ExrLayerChoice& l : layers) {
        if (IsCombined(l)) combined.push_back(&l);
        if (l.prefix.empty()) unnamed.push_back(&l);
    }
    // Combined comes first, then unnamed, then a sole layer. Several unnamed layers are settled
    // only if the first is in part 0: with R, G, B in parts 0 and 2, part 0 wins, but in parts 1
    // and 2 the choice is left to the user.
    const ExrLayerChoice* pick = nullptr;
    if (combined.size() > 1) return Ambiguous(combined, error);
    if (combined.size() == 1) pick = combined[0];
    else if (!unnamed.empty() && (unnamed.size() == 1 || unnamed[0]->part == 0)) pick = unnamed[0];
    else if (unnamed.size() > 1) return Ambiguous(unnamed, error);
    else if (layers.size() == 1) pick = &layers[0];
    // Reached without a pick when there are several layers and none is Combined or unnamed.
    if (!pick) {
        std::vector<const ExrLayerChoice*> all;
        for (const ExrLayerChoice& l : layers) all.push_back(&l);
        return Ambiguous(all, error);
    }
    choice = *pick;
    return true;
}

// A pass that is not found is no error: the result is true with channel -1, which the caller must
// test before using it as an index. Only a name asked for explicitly has to exist.
bool ExrFindPass(const ExrHeader& h, const char* pass, const std::string& named, int& channel, std::string& error) {
    channel = -1;
    if (!named.empty()) {
        channel = FindChannel(h, named);
        if (channel < 0) {
            error = "no channel " + named + " in the file (it has " + ExrChannelList(h) + ")";
            return false;
        }
        return true;
    }
    // The test of channel in the loop condition stops at the first match in file order.
    for (size_t c = 0; c < h.channels.size() && channel < 0; ++c)
        if (NamesPass(h.channels[c].name, pass)) channel = static_cast<int>(c);
    return true;
}

std::string ExrChannelList(const ExrHeader& h) {
    std::string list;
    for (const ExrChannel& c : h.channels) list += (list.empty() ? "" : ", ") + c.name;
    return list;
}

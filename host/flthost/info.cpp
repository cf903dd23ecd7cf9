// info: what the plug-in is and what a filter of it asks for, as lines for people or JSON for tools.
#include "commands.h"

#include "interrupt.h"
#include "json.h"
#include "report.h"
#include "settings_block.h"
#include "settings_file.h"

#include <cstdio>
#include <vector>

namespace {

// A null text gives (none) without quotes, so it stays distinct from an empty text, which gives
// "". The text goes in as it is, with no escaping, so this form is for people only.
std::string Quoted(const char* text) {
    if (!text) return "(none)";
    std::string quoted = "\"";
    quoted.append(text).append("\"");
    return quoted;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Two hex digits a byte with a space between: 01 and AB give "01 AB". An empty block gives an
// empty string. The four chars of text hold the space, both digits and the terminator.
std::string Bytes(const std::vector<uint8_t>& block) {
    std::string bytes;
    for (uint8_t b : block) {
        char text[4];
        std::snprintf(text, sizeof text, "%s%02X", bytes.empty() ? "" : " ", b);
        bytes += text;
    }
    return bytes;
}

// The channels named by a ChannelsRequired mask: words for people, the JSON names for tools.
std::vector<std::string> ChannelList(unsigned long mask, bool words) {
    std::vector<std::string> names;
    if (mask & CHANNEL_OBJECT_ID) names.push_back(words ? "object id" : "object_ids");
    if (mask & CHANNEL_MATERIAL_ID) names.push_back(words ? "material effects id" : "material_ids");
    // Bits that neither constant covers show up by number in the words only. The JSON list leaves
    // them out, and its reader finds them in channel_mask, which carries the whole mask.
    const unsigned long others = mask & ~static_cast<unsigned long>(CHANNEL_OBJECT_ID | CHANNEL_MATERIAL_ID);
    if (others && words) names.push_back("others (mask " + std::to_string(others) + ")");
    return names;
}

std::string ChannelNames(unsigned long mask) {
    std::string text;
    for (const std::string& name : ChannelList(mask, true)) {
        if (!text.empty()) text.append(", ");
        text.append(name);
    }
    return text.empty() ? "none" : text;
}

// What info tells, gathered once for either form.
struct Facts {
    // The flag keeps a given but empty block apart from no block at all: the JSON form writes ""
    // for the first and null for the second, and the text form drops the line only for the second.
    std::vector<uint8_t> defaults, given;
    bool settingsGiven = false;
    unsigned long channels = 0;
};

std::string JsonOrNull(const char* text) { return text ? JsonString(text) : "null"; }

// The object is put together by hand, one key a line. Values handed to field must already be JSON
// text: strings go through JsonString or JsonOrNull, numbers through to_string.
std::string InfoJson(const kit::Library& library, ImageFilter& filter, const Facts& facts) {
    ClassDescriptor& d = *library.descriptor;
    const ClassIdentifier id = d.Identifier();
    std::string j = "{\n";
    auto field = [&j](const char* key, const std::string& value) {
        // Each field ends in a comma, so something must follow the last call. That is
        // channel_mask, appended by hand below without one; a new key belongs before it.
        j.append("  \"").append(key).append("\": ").append(value).append(",\n");
    };
    field("file", JsonString(FileName(library.path())));
    field("path", JsonString(library.path()));
    field("name", JsonOrNull(d.DisplayName()));
    field("description", JsonOrNull(library.description));
    field("category", JsonOrNull(d.CategoryText()));
    field("long_description", JsonOrNull(filter.LongDescription()));
    std::string classId = "[";
    classId.append(std::to_string(id.first)).append(", ").append(std::to_string(id.second)).append("]");
    field("class_id", classId);
    field("super_class", std::to_string(d.SuperClass()));
    field("classes", std::to_string(library.numberOfClasses));
    // The cast makes the version unsigned, so a value with the top bit set prints as a large
    // number, not a negative one. The text form casts the same way before it prints hex.
    field("library_version", std::to_string(static_cast<uint32_t>(library.libraryVersion)));
    field("version", std::to_string(filter.FilterVersion()));
    field("capabilities", std::to_string(filter.Capabilities()));
    field("settings_size", std::to_string(filter.SettingsSize()));
    field("default_settings", JsonString(Bytes(facts.defaults)));
    field("settings", facts.settingsGiven ? JsonString(Bytes(facts.given)) : "null");
    field("channels", JsonStrings(ChannelList(facts.channels, false)));
    j.append("  \"channel_mask\": ").append(std::to_string(facts.channels)).append("\n}\n");
    return j;
}

// The same facts as InfoJson in the same spirit, but ids and versions are in hex and the settings
// line is there only when a block was given. Labels are padded to one width by hand, so a new
// label needs the same length.
std::string InfoText(const kit::Library& library, ImageFilter& filter, const Facts& facts) {
    ClassDescriptor& d = *library.descriptor;
    const ClassIdentifier id = d.Identifier();
    std::string text;
    auto line = [&text](const char* label, const std::string& value) { text.append(label).append(value).append("\n"); };
    line("file:              ", library.path());
    line("description:       ", Quoted(library.description));
    line("display name:      ", Quoted(d.DisplayName()));
    line("category:          ", Quoted(d.CategoryText()));
    line("long description:  ", Quoted(filter.LongDescription()));
    line("class id:          ", Hex(id.first) + " " + Hex(id.second));
    line("super class:       ", Hex(d.SuperClass()));
    line("classes:           ", std::to_string(library.numberOfClasses));
    line("library version:   ", Hex(static_cast<uint32_t>(library.libraryVersion)));
    line("filter version:    ", Hex(filter.FilterVersion()));
    line("capabilities:      ", std::to_string(filter.Capabilities()));
    line("settings size:     ", std::to_string(filter.SettingsSize()) + " bytes");
    line("default settings:  ", Bytes(facts.defaults));
    if (facts.settingsGiven) line("settings:          ", Bytes(facts.given));
    line("channels required: ", ChannelNames(facts.channels) + " (mask " + std::to_string(facts.channels) + ")");
    return text;
}

}  // namespace

// Everything is gathered and the whole text built before anything is printed, so an error or an
// interrupt on the way leaves stdout empty.
int Info(const kit::Library& library, const std::optional<std::string>& settings, bool json) {
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    Facts facts;
    // Must come before the settings file is loaded into this same filter; afterwards the block
    // would no longer show the defaults.
    kit::SaveBlock(*filter, facts.defaults);
    if (settings) {
        // Any status but 0 ends the command with that status. On success, facts.given holds the
        // bytes to show.
        if (int status = LoadSettingsFile(library, *filter, *settings, &facts.given)) return status;
        facts.settingsGiven = true;
    }
    // Asked after the load, because the answer may depend on the settings the filter now holds.
    facts.channels = filter->ChannelsRequired();
    const std::string text = json ? InfoJson(library, *filter, facts) : InfoText(library, *filter, facts);
    if (Interrupted()) return Fail(kFilterFailed, "", "interrupted; nothing printed");
    return WriteStdout(text);
}

#include "commands.h"

#include "interrupt.h"
#include "paths.h"
#include "report.h"
#include "settings_block.h"
#include "settings_file.h"

#include <cstdio>
#include <vector>

namespace {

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

// The channels named by a ChannelsRequired mask, in words.
std::string ChannelNames(unsigned long mask) {
    std::string names;
    auto add = [&names](const std::string& name) {
        if (!names.empty()) names.append(", ");
        names.append(name);
    };
    if (mask & CHANNEL_OBJECT_ID) add("object id");
    if (mask & CHANNEL_MATERIAL_ID) add("material effects id");
    const unsigned long others = mask & ~static_cast<unsigned long>(CHANNEL_OBJECT_ID | CHANNEL_MATERIAL_ID);
    if (others) add("others (mask " + std::to_string(others) + ")");
    return names.empty() ? "none" : names;
}

}  // namespace

int Info(const kit::Library& library) {
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    ClassDescriptor& d = *library.descriptor;
    const ClassIdentifier id = d.Identifier();
    std::vector<uint8_t> block;
    kit::SaveBlock(*filter, block);
    std::string bytes;
    for (uint8_t b : block) {
        char text[4];
        std::snprintf(text, sizeof text, "%s%02X", bytes.empty() ? "" : " ", b);
        bytes += text;
    }
    const unsigned long channels = filter->ChannelsRequired();
    std::string text;
    auto line = [&text](const char* label, const std::string& value) { text.append(label).append(value).append("\n"); };
    line("file:              ", library.path());
    line("description:       ", Quoted(library.description));
    line("display name:      ", Quoted(d.DisplayName()));
    line("category:          ", Quoted(d.CategoryText()));
    line("long description:  ", Quoted(filter->LongDescription()));
    line("class id:          ", Hex(id.first) + " " + Hex(id.second));
    line("super class:       ", Hex(d.SuperClass()));
    line("classes:           ", std::to_string(library.numberOfClasses));
    line("library version:   ", Hex(static_cast<uint32_t>(library.libraryVersion)));
    line("filter version:    ", Hex(filter->FilterVersion()));
    line("capabilities:      ", std::to_string(filter->Capabilities()));
    line("settings size:     ", std::to_string(filter->SettingsSize()) + " bytes");
    line("default settings:  ", bytes);
    line("channels required: ", ChannelNames(channels) + " (mask " + std::to_string(channels) + ")");
    if (Interrupted()) return Fail(kFilterFailed, "", "interrupted; nothing printed");
    return WriteStdout(text);
}

int About(const kit::Library& library) {
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    EndAtFirstInterrupt();
    const int result = filter->ShowAboutBox(nullptr);
    if (Interrupted()) return Fail(kFilterFailed, "", "interrupted");
    if (result == -1)
        return Fail(kFilterFailed, library.path(),
                    std::string(library.DisplayName()) + " could not open its About box (ShowAboutBox gave -1)");
    return kSuccess;
}

int Configure(const kit::Library& library, const std::string& settingsPath) {
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    if (FileExists(settingsPath)) {
        if (int status = LoadSettingsFile(library, *filter, settingsPath)) return status;
    }
    EndAtFirstInterrupt();
    const int result = filter->ShowSettings(nullptr);
    if (Interrupted()) return Fail(kFilterFailed, settingsPath, "interrupted; the file is as it was");
    if (result == 1) return WriteSettingsFile(library, *filter, settingsPath);
    if (result == 0) {
        std::fprintf(stderr, "flthost: %s: cancelled; the file is as it was\n", settingsPath.c_str());
        return kSuccess;
    }
    return Fail(kFilterFailed, library.path(),
                std::string(library.DisplayName()) + " could not open its settings dialog (ShowSettings gave " +
                    std::to_string(result) + ")");
}

int Defaults(const kit::Library& library, const std::string& settingsPath) {
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    return WriteSettingsFile(library, *filter, settingsPath);
}

#include "commands.h"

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
    std::printf("file:              %s\n", library.path().c_str());
    std::printf("description:       %s\n", Quoted(library.description).c_str());
    std::printf("display name:      %s\n", Quoted(d.DisplayName()).c_str());
    std::printf("category:          %s\n", Quoted(d.CategoryText()).c_str());
    std::printf("long description:  %s\n", Quoted(filter->LongDescription()).c_str());
    std::printf("class id:          %s %s\n", Hex(id.first).c_str(), Hex(id.second).c_str());
    std::printf("super class:       %s\n", Hex(d.SuperClass()).c_str());
    std::printf("classes:           %d\n", library.numberOfClasses);
    std::printf("library version:   %s\n", Hex(static_cast<uint32_t>(library.libraryVersion)).c_str());
    std::printf("filter version:    %s\n", Hex(filter->FilterVersion()).c_str());
    std::printf("capabilities:      %lu\n", filter->Capabilities());
    std::printf("settings size:     %lu bytes\n", filter->SettingsSize());
    std::printf("default settings:  %s\n", bytes.c_str());
    std::printf("channels required: %s (mask %lu)\n", ChannelNames(channels).c_str(), channels);
    return kSuccess;
}

int About(const kit::Library& library) {
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    const int result = filter->ShowAboutBox(nullptr);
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
    const int result = filter->ShowSettings(nullptr);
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

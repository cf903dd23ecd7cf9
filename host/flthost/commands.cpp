/*
 * Carries out the commands that need one filter and no image: its About box, its settings dialog,
 * and writing a new filter's settings. Each creates a filter from the library, lets it act, and
 * returns the program's exit status. Where a settings file is written, its path is checked against
 * the plug-in's before any filter is created.
 */
#include "commands.h"

#include "interrupt.h"
#include "paths.h"
#include "report.h"
#include "settings_block.h"
#include "settings_file.h"

namespace {

// The settings file is written, the plug-in read: one may not be the other, by any name.
int CheckSettingsPath(const kit::Library& library, const std::string& command, const std::string& path) {
    const std::string problem = CheckCommandFiles({{Pattern::Fixed(library.path()), "the plug-in"}},
                                                  {{Pattern::Fixed(path), "the settings file", true}}, {0});
    return problem.empty() ? kSuccess : Usage(command + ": " + problem);
}

}  // namespace

int About(const kit::Library& library) {
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    EndAtFirstInterrupt();
    const int result = filter->ShowAboutBox(nullptr);
    // Asked before the result is looked at, so an interrupt is reported as one whatever the box
    // returned.
    if (Interrupted()) return Fail(kFilterFailed, "", "interrupted");
    if (result == -1)
        return Fail(kFilterFailed, library.path(),
                    std::string(library.DisplayName()) + " could not open its About box (ShowAboutBox gave -1)");
    return kSuccess;
}

int Configure(const kit::Library& library, const std::string& settingsPath) {
    if (int status = CheckSettingsPath(library, "configure", settingsPath)) return status;
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    // A missing file is no error: the dialog then starts from the new filter's own settings. A
    // file that fails to load ends the command before the dialog opens.
    if (FileExists(settingsPath)) {
        if (int status = LoadSettingsFile(library, *filter, settingsPath)) return status;
    }
    EndAtFirstInterrupt();
    const int result = filter->ShowSettings(nullptr);
    if (Interrupted()) return Fail(kFilterFailed, settingsPath, "interrupted; the file is as it was");
    // Only 1 writes the file. Cancelling, an interrupt or any other result returns without writing
    // it.
    if (result == 1) return WriteSettingsFile(library, *filter, settingsPath);
    if (result == 0) return Fail(kCancelled, settingsPath, "cancelled; the file is as it was");
    return Fail(kFilterFailed, library.path(),
                std::string(library.DisplayName()) + " could not open its settings dialog (ShowSettings gave " +
                    std::to_string(result) + ")");
}

int Defaults(const kit::Library& library, const std::string& settingsPath) {
    if (int status = CheckSettingsPath(library, "defaults", settingsPath)) return status;
    std::string error;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return Fail(kBadInput, library.path(), error);
    // Nothing is loaded first, so an existing file has no influence on the settings written.
    return WriteSettingsFile(library, *filter, settingsPath);
}

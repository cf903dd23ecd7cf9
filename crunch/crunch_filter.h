#pragma once

#include "crunch_settings.h"
#include "plugin.h"

// Replaces every flat block of X by Y pixels by its average colour.
class CrunchFilter : public FrameFilter<CrunchFilter, CrunchSettings, crunch::kDefaults> {
public:
    int Process(HWND progressWindow) override;
    // The settings dialog's own part: its controls made from the record, and read back into it at OK.
    void MakeControls(HWND dialog, DialogControls& controls);
    void ReadControls(HWND dialog, const DialogControls& controls);
};

#pragma once

#include "lossy_settings.h"
#include "plugin.h"

// Overwrites every N-th row, or every N-th column, with the fill colour.
class LossyFilter : public FrameFilter<LossyFilter, LossySettings, lossy::kDefaults> {
public:
    int Process(HWND progressWindow) override;
    // The settings dialog's own part: its controls made from the record, and read back into it at OK.
    void MakeControls(HWND dialog, DialogControls& controls);
    void ReadControls(HWND dialog, const DialogControls& controls);
};

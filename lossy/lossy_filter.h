#pragma once

#include "lossy_settings.h"
#include "plugin.h"

// Overwrites every N-th row, or every N-th column, with the fill colour.
class LossyFilter : public FrameFilter<LossyFilter, LossySettings, kLossyDefaults> {
public:
    int Process(HWND progressWindow) override;
    INT_PTR HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

#pragma once

#include "crunch_settings.h"
#include "plugin.h"

// Replaces every flat block of X by Y pixels by its average colour.
class CrunchFilter : public FrameFilter<CrunchFilter, CrunchSettings, kCrunchDefaults> {
public:
    int Process(HWND progressWindow) override;
    INT_PTR HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

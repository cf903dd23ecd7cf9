#pragma once

#include "ambient_settings.h"
#include "plugin.h"

// Adds the frame's average or highest colour, or a chosen one, to every pixel, or subtracts it.
class AmbientFilter : public FrameFilter<AmbientFilter, AmbientSettings, kAmbientDefaults> {
public:
    unsigned long ChannelsRequired() override;
    int Process(HWND progressWindow) override;
    INT_PTR HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

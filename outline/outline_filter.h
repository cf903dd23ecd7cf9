#pragma once

#include "outline_settings.h"
#include "plugin.h"

// Paints the outermost pixels of the region that carries one object id or one material effects id.
class OutlineFilter : public FrameFilter<OutlineFilter, OutlineSettings, kOutlineDefaults> {
public:
    int Process(HWND progressWindow) override;
    unsigned long ChannelsRequired() override;
    INT_PTR HandleSettingsMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

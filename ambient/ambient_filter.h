#pragma once

#include "ambient_settings.h"
#include "plugin.h"

// Adds the frame's average or highest colour, or a chosen one, to every pixel, or subtracts it.
class AmbientFilter : public FrameFilter<AmbientFilter, AmbientSettings, ambient::kDefaults> {
public:
    unsigned long ChannelsRequired() override;
    int Process(HWND progressWindow) override;
    // The settings dialog's own part: its controls made from the record, and read back into it at OK.
    void MakeControls(HWND dialog, DialogControls& controls);
    void ReadControls(HWND dialog, const DialogControls& controls);
};

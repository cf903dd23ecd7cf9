#pragma once

#include "outline_settings.h"
#include "plugin.h"

// Paints the outermost pixels of the region that carries one object id or one material effects id.
class OutlineFilter : public FrameFilter<OutlineFilter, OutlineSettings, outline::kDefaults> {
public:
    int Process(HWND progressWindow) override;
    unsigned long ChannelsRequired() override;
    // The settings dialog's own part: its controls made from the record, and read back into it at OK.
    void MakeControls(HWND dialog, DialogControls& controls);
    void ReadControls(HWND dialog, const DialogControls& controls);
};

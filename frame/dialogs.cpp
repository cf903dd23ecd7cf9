// About box and settings-dialog frame.
#include "plugin.h"

// The dialog frame comes with the stand-in host's controls; until then no dialog can be created.
int RunAboutBox(HWND) { return -1; }
int RunSettingsDialog(HWND, ImageFilter*, DLGPROC) { return -1; }

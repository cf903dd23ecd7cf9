// Resource and control ids of the Lossy Compressor library, as its .rc reads them.
#pragma once

#define IDD_ABOUT 101
#define IDD_SETTINGS 104

#define IDC_FILL_SWATCH 1001
#define IDC_HORIZONTAL 1009
#define IDC_VERTICAL 1010
#define IDC_SPACING_EDIT 1028
#define IDC_SPACING_SPINNER 1048

// The .rc cannot read C++: each id here is checked against the typed one the code uses.
#ifndef RC_INVOKED
#include "lossy_settings.h"
static_assert(IDD_ABOUT == lossy::kAboutDialog && IDD_SETTINGS == lossy::kSettingsDialog);
static_assert(IDC_FILL_SWATCH == lossy::kFillSwatch);
static_assert(IDC_HORIZONTAL == lossy::kHorizontal && IDC_VERTICAL == lossy::kVertical);
static_assert(IDC_SPACING_EDIT == lossy::kSpacingSpinner.editId &&
              IDC_SPACING_SPINNER == lossy::kSpacingSpinner.spinnerId);
#endif

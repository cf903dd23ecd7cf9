// Resource and control ids of the Crunch Compressor library, as its .rc reads them.
#pragma once

#define IDD_SETTINGS 101
#define IDD_ABOUT 102

#define IDC_SMOOTHED_QUADS 1003
#define IDC_ROUGH_QUADS 1004
#define IDC_RGB_SCAN 1005
#define IDC_INTENSITY_SCAN 1006
#define IDC_BLOCK_X_EDIT 1028
#define IDC_BLOCK_Y_EDIT 1029
#define IDC_THRESHOLD_EDIT 1030
#define IDC_BLOCK_X_SPINNER 1048
#define IDC_BLOCK_Y_SPINNER 1049
#define IDC_THRESHOLD_SPINNER 1050

// The .rc cannot read C++: each id here is checked against the typed one the code uses.
#ifndef RC_INVOKED
#include "crunch_settings.h"
static_assert(IDD_ABOUT == crunch::kAboutDialog && IDD_SETTINGS == crunch::kSettingsDialog);
static_assert(IDC_SMOOTHED_QUADS == crunch::kSmoothedQuads && IDC_ROUGH_QUADS == crunch::kRoughQuads);
static_assert(IDC_RGB_SCAN == crunch::kRgbScan && IDC_INTENSITY_SCAN == crunch::kIntensityScan);
static_assert(IDC_BLOCK_X_EDIT == crunch::kBlockWidthSpinner.editId &&
              IDC_BLOCK_X_SPINNER == crunch::kBlockWidthSpinner.spinnerId);
static_assert(IDC_BLOCK_Y_EDIT == crunch::kBlockHeightSpinner.editId &&
              IDC_BLOCK_Y_SPINNER == crunch::kBlockHeightSpinner.spinnerId);
static_assert(IDC_THRESHOLD_EDIT == crunch::kThresholdSpinner.editId &&
              IDC_THRESHOLD_SPINNER == crunch::kThresholdSpinner.spinnerId);
#endif

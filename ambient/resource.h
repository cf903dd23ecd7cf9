// Resource and control ids of the Ambient Scene Tint library, as its .rc reads them. The radio-button
// ids are also the values stored in the settings record.
#pragma once

#define IDD_SETTINGS 101
#define IDD_ABOUT 102

// Which pixels are written back (applyTo).
#define IDC_ENTIRE_VIEW 1004
#define IDC_OBJECT_BUFFER 1005
#define IDC_MATERIAL_BUFFER 1006

#define IDC_TINT_SWATCH 1007

// Where the tint comes from (tintSource).
#define IDC_AVERAGE 1008
#define IDC_HIGHEST 1009
#define IDC_SINGLE_COLOUR 1010

// Added or subtracted (blendMode).
#define IDC_ADDITIVE 1011
#define IDC_SUBTRACTIVE 1012

#define IDC_BRIGHTNESS_EDIT 1028
#define IDC_FADE_EDIT 1029
#define IDC_MATERIAL_EDIT 1030
#define IDC_OBJECT_EDIT 1031
#define IDC_OPACITY_EDIT 1032

#define IDC_BRIGHTNESS_SPINNER 1048
#define IDC_FADE_SPINNER 1049
#define IDC_MATERIAL_SPINNER 1050
#define IDC_OBJECT_SPINNER 1051
#define IDC_OPACITY_SPINNER 1052

// The .rc cannot read C++: each id here is checked against the typed one the code uses.
#ifndef RC_INVOKED
#include "ambient_settings.h"
static_assert(IDD_ABOUT == ambient::kAboutDialog && IDD_SETTINGS == ambient::kSettingsDialog);
static_assert(IDC_ENTIRE_VIEW == ambient::kEntireView && IDC_OBJECT_BUFFER == ambient::kObjectBuffer &&
              IDC_MATERIAL_BUFFER == ambient::kMaterialBuffer);
static_assert(IDC_TINT_SWATCH == ambient::kTintSwatch);
static_assert(IDC_AVERAGE == ambient::kAverage && IDC_HIGHEST == ambient::kHighest &&
              IDC_SINGLE_COLOUR == ambient::kSingleColour);
static_assert(IDC_ADDITIVE == ambient::kAdditive && IDC_SUBTRACTIVE == ambient::kSubtractive);
static_assert(IDC_BRIGHTNESS_EDIT == ambient::kBrightnessSpinner.editId &&
              IDC_BRIGHTNESS_SPINNER == ambient::kBrightnessSpinner.spinnerId);
static_assert(IDC_FADE_EDIT == ambient::kFadeSpinner.editId && IDC_FADE_SPINNER == ambient::kFadeSpinner.spinnerId);
static_assert(IDC_MATERIAL_EDIT == ambient::kMaterialIdSpinner.editId &&
              IDC_MATERIAL_SPINNER == ambient::kMaterialIdSpinner.spinnerId);
static_assert(IDC_OBJECT_EDIT == ambient::kObjectIdSpinner.editId &&
              IDC_OBJECT_SPINNER == ambient::kObjectIdSpinner.spinnerId);
static_assert(IDC_OPACITY_EDIT == ambient::kOpacitySpinner.editId &&
              IDC_OPACITY_SPINNER == ambient::kOpacitySpinner.spinnerId);
#endif

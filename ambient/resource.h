// Resource and control ids of the Ambient Scene Tint library. The radio-button ids are also the
// values stored in the settings record.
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

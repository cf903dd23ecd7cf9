// Resource and control ids of the Object Outline library, as its .rc reads them.
#pragma once

#define IDD_ABOUT 102
#define IDD_SETTINGS 101

#define IDC_OUTLINE_SWATCH 1001
#define IDC_OBJECT_CHANNEL 1002
#define IDC_MATERIAL_CHANNEL 1003
#define IDC_OBJECT_ID_EDIT 1028
#define IDC_MATERIAL_ID_EDIT 1029
#define IDC_OBJECT_ID_SPINNER 1048
#define IDC_MATERIAL_ID_SPINNER 1049

// The .rc cannot read C++: each id here is checked against the typed one the code uses.
#ifndef RC_INVOKED
#include "outline_settings.h"
static_assert(IDD_ABOUT == outline::kAboutDialog && IDD_SETTINGS == outline::kSettingsDialog);
static_assert(IDC_OUTLINE_SWATCH == outline::kOutlineSwatch);
static_assert(IDC_OBJECT_CHANNEL == outline::kObjectChannel && IDC_MATERIAL_CHANNEL == outline::kMaterialChannel);
static_assert(IDC_OBJECT_ID_EDIT == outline::kObjectIdSpinner.editId &&
              IDC_OBJECT_ID_SPINNER == outline::kObjectIdSpinner.spinnerId);
static_assert(IDC_MATERIAL_ID_EDIT == outline::kMaterialIdSpinner.editId &&
              IDC_MATERIAL_ID_SPINNER == outline::kMaterialIdSpinner.spinnerId);
#endif

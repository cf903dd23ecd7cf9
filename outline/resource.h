// Resource and control ids of the Object Outline library.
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

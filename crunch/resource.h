// Resource and control ids of the Crunch Compressor library.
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

// Resource and control ids of the Lossy Compressor library.
#pragma once

#define IDD_ABOUT 101
#define IDD_SETTINGS 104

#define IDC_FILL_SWATCH 1001
#define IDC_HORIZONTAL 1009
#define IDC_VERTICAL 1010
#define IDC_SPACING_EDIT 1028
#define IDC_SPACING_SPINNER 1048

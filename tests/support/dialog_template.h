// Reads a dialog template (DLGTEMPLATEEX) back from a built module's resources.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct DialogItem {
    uint32_t helpId = 0;
    uint32_t exStyle = 0;
    uint32_t style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int32_t id = 0;           // -1 for "no id"
    std::string windowClass;  // predefined classes by name: "Button", "Edit", "Static", ...
    std::string text;         // "#n" for an ordinal (an icon or bitmap id)
};

struct DialogTemplate {
    bool found = false;
    bool extended = false;  // DLGTEMPLATEEX, as opposed to the old DLGTEMPLATE
    std::vector<LANGID> languages;
    uint32_t helpId = 0;
    uint32_t exStyle = 0;
    uint32_t style = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string menu;
    std::string windowClass;
    std::string title;
    uint16_t pointSize = 0;
    uint16_t weight = 0;
    uint8_t italic = 0;
    uint8_t charset = 0;
    std::string typeface;
    std::vector<DialogItem> items;
};

// found is false when the module has no dialog of that id.
DialogTemplate ReadDialogTemplate(HMODULE module, int id);

// One control of a table to compare a template with. Styles compare under mask: the control's own
// style bits and WS_TABSTOP by default; add WS_GROUP where a group starts or must not start.
constexpr uint32_t kControlStyleBits = 0xFFFF | WS_TABSTOP;
constexpr uint32_t kGroupStyleBits = kControlStyleBits | WS_GROUP;
struct ExpectedItem {
    int32_t id;
    const char* windowClass;
    const char* text;  // null: any text
    int x, y, width, height;
    uint32_t style;
    uint32_t exStyle = 0;
    uint32_t mask = kControlStyleBits;
};

// The style every dialog of the suite has: pop-up, caption, modal frame, font; no system menu.
constexpr uint32_t kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
constexpr LANGID kEnglishUK = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK);

// Header (style, extended style, font, language, caption, size) and every control in order.
void ExpectDialog(const DialogTemplate& dialog, const char* title, int width, int height,
                  const std::vector<ExpectedItem>& items);

/*
 * Decodes an extended dialog template from a loaded module into plain structs and checks it
 * against a table of expected controls. The reader moves a cursor through the resource bytes, so
 * the fields must be read in exactly the order they are stored. A read past the end sets a lasting
 * failure flag instead of stopping the caller, and that flag decides at the end whether the dialog
 * counts as found. The comparison relies on this and stops at once for a dialog that was not
 * found.
 */
#include "dialog_template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// Walks a template: little-endian words, UTF-16 strings, items on 32-bit boundaries.
class Reader {
public:
    // Keeps pointers into the caller's bytes without copying them, so the module must stay loaded
    // while the reader is in use.
    Reader(const uint8_t* data, size_t size) : begin_(data), at_(data), end_(data + size) {}

    bool ok() const { return ok_; }

    template <class T>
    T Read() {
        T value{};
        // A read that does not fit returns zero and leaves the cursor where it is; ok_ never
        // becomes true again.
        if (static_cast<size_t>(end_ - at_) < sizeof value) {
            ok_ = false;
            return value;
        }
        // Copied byte by byte because a field after a string need not lie on its natural boundary.
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

    std::string String() {
        std::string text;
        // Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two. In a
        // cut-off string the failed read ends the loop.
        for (uint16_t c = Read<uint16_t>(); ok_ && c; c = Read<uint16_t>())
            text += c < 0x80 ? static_cast<char>(c) : '?';
        return text;
    }

    // A string, an ordinal (0xFFFF then the number) or nothing (0).
    std::string StringOrOrdinal(bool isClass) {
        // The first word is only peeked at: unless it is 0xFFFF it is already the string's first
        // character, or the zero that ends an empty one, and String must read it again.
        uint16_t first;
        if (static_cast<size_t>(end_ - at_) < sizeof first) {
            ok_ = false;
            return {};
        }
        std::memcpy(&first, at_, sizeof first);
        if (first == 0xFFFF) {
            Read<uint16_t>();
            const uint16_t ordinal = Read<uint16_t>();
            if (isClass) {
                static const char* const kPredefined[] = {"Button",  "Edit",      "Static",
                                                          "ListBox", "ScrollBar", "ComboBox"};
                // Class ordinals 0x80 to 0x85 index the table, so 0x82 gives "Static"; another
                // ordinal falls through to the "#n" form.
                if (ordinal >= 0x80 && ordinal <= 0x85) return kPredefined[ordinal - 0x80];
            }
            char number[8];
            std::snprintf(number, sizeof number, "#%u", static_cast<unsigned>(ordinal));
            return number;
        }
        return String();
    }

    // Padding is counted from the start of the template, not from the memory address: offset 30
    // moves to 32. Running into the end is no failure here; the next read reports it.
    void AlignTo4() {
        while ((at_ - begin_) % 4 && at_ < end_) ++at_;
    }

    void Skip(size_t count) {
        if (static_cast<size_t>(end_ - at_) < count) {
            ok_ = false;
            return;
        }
        at_ += count;
    }

private:
    const uint8_t* begin_;
    const uint8_t* at_;
    const uint8_t* end_;
    bool ok_ = true;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list) {
    reinterpret_cast<std::vector<LANGID>*>(list)->push_back(language);
    return TRUE;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

DialogTemplate ReadDialogTemplate(HMODULE module, int id) {
    DialogTemplate dialog;
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    if (!resource) return dialog;
    HGLOBAL loaded = LoadResource(module, resource);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    if (!data) return dialog;
    // Lists each language the dialog exists in, while FindResourceA above picked just one of them
    // to read.
    EnumResourceLanguagesA(module, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(id), &CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&dialog.languages));

    Reader in(data, SizeofResource(module, resource));
    // An old template has its 32-bit style in these four bytes, so the two words tell the formats
    // apart.
    const uint16_t version = in.Read<uint16_t>();
    const uint16_t signature = in.Read<uint16_t>();
    dialog.extended = version == 1 && signature == 0xFFFF;
    if (!dialog.extended) return dialog;  // only extended templates are read

    dialog.helpId = in.Read<uint32_t>();
    dialog.exStyle = in.Read<uint32_t>();
    dialog.style = in.Read<uint32_t>();
    const uint16_t count = in.Read<uint16_t>();
    dialog.x = in.Read<int16_t>();
    dialog.y = in.Read<int16_t>();
    dialog.width = in.Read<int16_t>();
    dialog.height = in.Read<int16_t>();
    dialog.menu = in.StringOrOrdinal(false);
    dialog.windowClass = in.StringOrOrdinal(true);
    dialog.title = in.String();
    // Without a font in the style the template stores none of these fields, and the controls
    // follow the title directly.
    if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
        dialog.pointSize = in.Read<uint16_t>();
        dialog.weight = in.Read<uint16_t>();
        dialog.italic = in.Read<uint8_t>();
        dialog.charset = in.Read<uint8_t>();
        dialog.typeface = in.String();
    }
    // Stopping at the first failed read keeps a damaged count from adding up to 65535 empty items.
    for (uint16_t i = 0; i < count && in.ok(); ++i) {
        in.AlignTo4();
        DialogItem item;
        item.helpId = in.Read<uint32_t>();
        item.exStyle = in.Read<uint32_t>();
        item.style = in.Read<uint32_t>();
        item.x = in.Read<int16_t>();
        item.y = in.Read<int16_t>();
        item.width = in.Read<int16_t>();
        item.height = in.Read<int16_t>();
        item.id = in.Read<int32_t>();
        item.windowClass = in.StringOrOrdinal(true);
        item.text = in.StringOrOrdinal(false);
        // The stored length leaves out its own two bytes, so exactly that many bytes after it are
        // skipped.
        in.Skip(in.Read<uint16_t>());  // creation data
        dialog.items.push_back(item);
    }
    dialog.found = in.ok();
    return dialog;
}

void ExpectDialog(const DialogTemplate& dialog, const char* title, int width, int height,
                  const std::vector<ExpectedItem>& items) {
    ASSERT_TRUE(dialog.found);
    EXPECT_TRUE(dialog.extended);
    EXPECT_EQ(dialog.languages, std::vector<LANGID>{kEnglishUK});
    EXPECT_EQ(dialog.title, title);
    EXPECT_EQ(dialog.style, kDialogStyle);
    EXPECT_EQ(dialog.exStyle, static_cast<uint32_t>(WS_EX_TOOLWINDOW));
    EXPECT_EQ(dialog.width, width);
    EXPECT_EQ(dialog.height, height);
    EXPECT_EQ(dialog.menu, "");
    EXPECT_EQ(dialog.windowClass, "");
    EXPECT_EQ(dialog.pointSize, 8);
    EXPECT_EQ(dialog.typeface, "MS Sans Serif");
    // Both lists are indexed together below, so a difference in length has to stop the function
    // here.
    ASSERT_EQ(dialog.items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const DialogItem& got = dialog.items[i];
        const ExpectedItem& want = items[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " (" << got.windowClass << " \"" << got.text << "\")");
        EXPECT_EQ(got.id, want.id);
        // Class names match without regard to case (the resource compiler stores them upper-case).
        EXPECT_EQ(Upper(got.windowClass), Upper(want.windowClass));
        if (want.text) {
            EXPECT_EQ(got.text, want.text);
        }
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        // Only the actual style is masked. A wanted bit outside the mask, such as WS_GROUP with
        // the default mask, would therefore fail even if the control has it.
        EXPECT_EQ(got.style & want.mask, want.style) << std::hex << got.style;
        EXPECT_EQ(got.style & (WS_CHILD | WS_VISIBLE | WS_DISABLED), static_cast<uint32_t>(WS_CHILD | WS_VISIBLE));
        EXPECT_EQ(got.exStyle, want.exStyle);
        EXPECT_EQ(got.helpId, 0u);
    }
}

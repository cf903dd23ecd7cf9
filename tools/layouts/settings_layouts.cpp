// Prints the four settings records as JSON: magic, size, defaults and every field's offset, type and
// ranges, from the settings headers themselves, and the channels each filter asks for, from the built
// plug-ins. Tools that edit blocks (the Blender add-on, the sample writer) read this file instead of
// writing the layouts again.
//
// settings_layouts OUT.json AMBIENT.flt CRUNCH.flt OUTLINE.flt LOSSY.flt (file names beside this program)
#include "ambient_settings.h"
#include "crunch_settings.h"
#include "library.h"
#include "lossy_settings.h"
#include "outline_settings.h"
#include "settings_block.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Choice {
    // Channels copies these four bytes over the field in a block, so the type must match the one
    // stored there.
    int32_t value;
    const char* label;
};

// One named field of a record. Ranges: what the dialog gives (dialogLow > dialogHigh: no spinner) and
// what the filter can tell apart (an id channel's width), both inside what the stored type holds.
struct Field {
    const char* name;
    const char* label;
    size_t offset;
    const char* type;  // "int", "float", "choice", "colour"
    // The defaults, low 1 above high 0, are an empty range, which AppendField leaves out of the
    // JSON; a step of 0 is left out too.
    double dialogLow = 1, dialogHigh = 0;
    double step = 0;
    double handlesLow = 1, handlesHigh = 0;
    std::vector<Choice> choices = {};
    bool alpha = false;  // a colour whose alpha word the filter uses
};

// The pointers are borrowed: file points into the program's arguments and defaults at a constant
// from a settings header. The size must be that of the record behind defaults, since Hex and
// Channels read that many bytes from it.
struct Layout {
    const char* key;
    const char* file;
    uint32_t magic;
    size_t size;
    const void* defaults;
    std::vector<Field> fields;
};

constexpr double kObjectIdMax = std::numeric_limits<uint16_t>::max();   // one uint16_t per pixel
constexpr double kMaterialIdMax = std::numeric_limits<uint8_t>::max();  // one uint8_t per pixel

// The spinner's type picks the overload and with it the type written to the JSON. Whole-number
// spinners leave step at 0, so no step is printed for them.
Field Spin(const char* name, const char* label, size_t offset, const IntSpinner& s) {
    return {name, label, offset, "int", double(s.low), double(s.high)};
}
Field Spin(const char* name, const char* label, size_t offset, const FloatSpinner& s) {
    return {name, label, offset, "float", double(s.low), double(s.high), double(s.step)};
}
// Wraps a finished Spin field and adds the second range, from 0 to high. The dialog's range stays
// as it was, so both are printed and may differ.
Field Id(Field field, double high) {
    field.handlesLow = 0;
    field.handlesHigh = high;
    return field;
}
// A list that isn't empty is what marks the field for Channels, which tries the filter with each
// value in it.
Field Pick(const char* name, const char* label, size_t offset, std::vector<Choice> choices) {
    Field field{name, label, offset, "choice"};
    field.choices = std::move(choices);
    return field;
}
Field Colour(const char* name, const char* label, size_t offset, bool alpha) {
    Field field{name, label, offset, "colour"};
    field.alpha = alpha;
    return field;
}

// Files must hold four names in the order ambient, crunch, outline, lossy; they are matched by
// position alone. Offsets come from offsetof and sizes from sizeof, so a change to a record's
// layout in its header follows through on the next build, but a new field appears only once it is
// added here.
std::vector<Layout> Layouts(char** files) {
    using namespace ambient;
    using A = AmbientSettings;
    using C = CrunchSettings;
    using O = OutlineSettings;
    using L = LossySettings;
    return {
        {"ambient",
         files[0],
         ambient::kMagic,
         sizeof(A),
         &ambient::kDefaults,
         {Pick("applyTo", "Apply to", offsetof(A, applyTo),
               {{kEntireView, "Entire View"}, {kObjectBuffer, "Object Id"}, {kMaterialBuffer, "Material Id"}}),
          Id(Spin("objectId", "Object Id", offsetof(A, objectId), kObjectIdSpinner), kObjectIdMax),
          Id(Spin("materialId", "Material Id", offsetof(A, materialId), kMaterialIdSpinner), kMaterialIdMax),
          Pick("tintSource", "Tint", offsetof(A, tintSource),
               {{kAverage, "Average"}, {kHighest, "Highest"}, {kSingleColour, "Single Colour"}}),
          Colour("tintColour", "Colour", offsetof(A, tintColour), false),
          Pick("blendMode", "Blend", offsetof(A, blendMode), {{kAdditive, "Additive"}, {kSubtractive, "Subtractive"}}),
          Spin("brightness", "Brightness", offsetof(A, brightness), kBrightnessSpinner),
          Spin("colourFade", "Colour Fade", offsetof(A, colourFade), kFadeSpinner),
          Spin("solidOpacity", "Solid Opacity", offsetof(A, solidOpacity), kOpacitySpinner)}},
        {"crunch",
         files[1],
         crunch::kMagic,
         sizeof(C),
         &crunch::kDefaults,
         {Spin("blockWidth", "Block Width", offsetof(C, blockWidth), crunch::kBlockWidthSpinner),
          Spin("blockHeight", "Block Height", offsetof(C, blockHeight), crunch::kBlockHeightSpinner),
          Spin("threshold", "Threshold", offsetof(C, threshold), crunch::kThresholdSpinner),
          Pick("quadMode", "Quads", offsetof(C, quadMode),
               {{crunch::kSmoothedQuads, "Smoothed"}, {crunch::kRoughQuads, "Rough"}}),
          Pick("scanMode", "Scan", offsetof(C, scanMode),
               {{crunch::kRgbScan, "RGB"}, {crunch::kIntensityScan, "Intensity"}})}},
        {"outline",
         files[2],
         outline::kMagic,
         sizeof(O),
         &outline::kDefaults,
         {Pick("channelMode", "Channel", offsetof(O, channelMode),
               {{outline::kObjectChannel, "Object Id"}, {outline::kMaterialChannel, "Material Id"}}),
          Id(Spin("objectId", "Object Id", offsetof(O, objectId), outline::kObjectIdSpinner), kObjectIdMax),
          Id(Spin("materialId", "Material Id", offsetof(O, materialId), outline::kMaterialIdSpinner), kMaterialIdMax),
          Colour("outlineColour", "Colour", offsetof(O, outlineColour), true)}},
        {"lossy",
         files[3],
         lossy::kMagic,
         sizeof(L),
         &lossy::kDefaults,
         {Spin("spacing", "Spacing", offsetof(L, spacing), lossy::kSpacingSpinner),
          Pick("axis", "Axis", offsetof(L, axis), {{lossy::kHorizontal, "Rows"}, {lossy::kVertical, "Columns"}}),
          Colour("fillColour", "Colour", offsetof(L, fillColour), true)}},
    };
}

// Gives the record's bytes in memory order, two digits each, so text position 2 * offset is where
// a field starts. On a little-endian machine an int32_t of 1 reads 01000000. The leading zero
// matters: without it, byte 0a would be one digit and shift all that follow.
std::string Hex(const void* data, size_t size) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<const uint8_t*>(data)[i]);
        text += digits;
    }
    return text;
}

// Nine significant digits are enough to tell any two floats apart, and whole numbers of up to nine
// digits print in full: 65535 stays 65535. A float widened to double shows its stored value, so
// 0.1f prints as 0.100000001.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The channel mask the plug-in asks for with its default block, and with each value of each choice
// field (and one value no button stores), as the filter itself answers.
bool Channels(const Layout& layout, std::string& json, std::string& error) {
    // Declared before the filter so that it is destroyed after it: locals go in reverse order.
    // Each return of false below comes before anything is added to json.
    kit::Library library;
    if (!library.Load(kit::ProgramFolder() + "\\" + layout.file, error)) return false;
    kit::FilterPtr filter = library.Create(error);
    if (!filter) return false;
    // A copy, because the defaults are constant and the loop below needs a block to vary.
    std::vector<uint8_t> block(static_cast<const uint8_t*>(layout.defaults),
                               static_cast<const uint8_t*>(layout.defaults) + layout.size);
    if (kit::LoadBlock(*filter, block) != 1) {
        error = std::string(layout.file) + " refuses its own default block";
        return false;
    }
    json += "\"name\": \"" + std::string(library.DisplayName()) +
            "\", \"channels\": " + Number(filter->ChannelsRequired()) + ", \"channels_by\": {";
    const char* fieldSeparator = "";
    for (const Field& field : layout.fields) {
        if (field.choices.empty()) continue;
        json += fieldSeparator + std::string("\"") + field.name + "\": {";
        std::vector<int32_t> values;
        for (const Choice& choice : field.choices) values.push_back(choice.value);
        // Zero stands for the value no button stores and is printed under the key "other". This
        // holds only while no choice has the value 0; such a choice would lose its own key and
        // write "other" twice.
        values.push_back(0);
        const char* separator = "";
        for (int32_t value : values) {
            // Starting from the default block each time means one field differs per answer, so a
            // mask can be put down to that field's value alone.
            std::vector<uint8_t> changed = block;
            // The block is plain bytes, so the value is copied in by memcpy, which needs no
            // alignment at the offset.
            std::memcpy(changed.data() + field.offset, &value, sizeof value);
            kit::LoadBlock(*filter, changed);
            json += separator + std::string("\"") + (value ? Number(value) : "other") +
                    "\": " + Number(filter->ChannelsRequired());
            separator = ", ";
        }
        json += "}";
        fieldSeparator = ", ";
    }
    json += "}";
    kit::LoadBlock(*filter, block);
    return true;
}

// Optional keys appear only where they apply, so a reader must take a missing "dialog", "step",
// "handles" or "choices" as none. Names and labels are written as they stand, without escaping, so
// they must hold no quotes or backslashes.
void AppendField(const Field& field, std::string& json) {
    json += "{\"name\": \"" + std::string(field.name) + "\", \"label\": \"" + field.label +
            "\", \"offset\": " + Number(double(field.offset)) + ", \"type\": \"" + field.type + "\"";
    if (field.dialogLow <= field.dialogHigh)
        json += ", \"dialog\": [" + Number(field.dialogLow) + ", " + Number(field.dialogHigh) + "]";
    if (field.step > 0) json += ", \"step\": " + Number(field.step);
    if (field.handlesLow <= field.handlesHigh)
        json += ", \"handles\": [" + Number(field.handlesLow) + ", " + Number(field.handlesHigh) + "]";
    if (!field.choices.empty()) {
        json += ", \"choices\": [";
        // Choices are written as pairs in the order given, such as [[1, "Rows"], [2, "Columns"]]
        // if the stored values were 1 and 2.
        for (size_t i = 0; i < field.choices.size(); ++i)
            json += (i ? ", [" : "[") + Number(field.choices[i].value) + ", \"" + field.choices[i].label + "\"]";
        json += "]";
    }
    // Written for each colour, false included, so a reader needn't guess whether the alpha word
    // counts.
    if (std::strcmp(field.type, "colour") == 0) json += std::string(", \"alpha\": ") + (field.alpha ? "true" : "false");
    json += "}";
}

}  // namespace

int main(int argc, char** argv) {
    // Six counts the program's own name, the output and four plug-ins. Layouts reads its four
    // names without a check, so this test has to come first.
    if (argc != 6) {
        std::fprintf(stderr, "usage: settings_layouts OUT.json AMBIENT.flt CRUNCH.flt OUTLINE.flt LOSSY.flt\n");
        return 2;
    }
    std::string json = "{\"object_ids\": " + Number(CHANNEL_OBJECT_ID) +
                       ", \"material_ids\": " + Number(CHANNEL_MATERIAL_ID) + ", \"plugins\": [\n";
    std::vector<Layout> layouts = Layouts(argv + 2);
    for (size_t i = 0; i < layouts.size(); ++i) {
        const Layout& layout = layouts[i];
        // The text ends in a comma because Channels carries on the same object with "name" and the
        // channel keys; the fields follow, and the "]}" at the end of the loop closes it.
        json += std::string(i ? ",\n" : "") + " {\"key\": \"" + layout.key + "\", \"file\": \"" + layout.file +
                "\", \"magic\": " + Number(layout.magic) + ", \"size\": " + Number(double(layout.size)) +
                ", \"defaults\": \"" + Hex(layout.defaults, layout.size) + "\", ";
        std::string error;
        // One plug-in that fails ends the run. The output isn't opened until all four have
        // answered, so an earlier OUT.json is left as it was.
        if (!Channels(layout, json, error)) {
            std::fprintf(stderr, "settings_layouts: %s\n", error.c_str());
            return 2;
        }
        json += ", \"fields\": [";
        for (size_t f = 0; f < layout.fields.size(); ++f) {
            if (f) json += ", ";
            AppendField(layout.fields[f], json);
        }
        json += "]}";
    }
    json += "\n]}\n";
    // Binary mode keeps each "\n" a single byte on Windows.
    FILE* out = std::fopen(argv[1], "wb");
    // The order counts: a null file stops the test before fwrite. The result of fclose is tested
    // too, since buffered bytes may reach the disk only then and a full disk would show up there.
    if (!out || std::fwrite(json.data(), 1, json.size(), out) != json.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "settings_layouts: cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}

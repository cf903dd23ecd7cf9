"""The filters' settings records, from korvo-layouts.json, which the build prints from the C++ settings
headers: each field's offset, type and ranges, and the channels each filter asks for. No bpy here.

A field is read from and written into the block's own bytes; bytes no field names are never touched.
"""
import json
import os
import struct

FILE_NAME = "korvo-layouts.json"
ADDON_DIR = os.path.dirname(os.path.realpath(__file__))
INT32 = (-2 ** 31, 2 ** 31 - 1)
FLOAT32_MAX = 3.4028234663852886e38


class Layouts:
    def __init__(self, data):
        self.object_ids = data["object_ids"]
        self.material_ids = data["material_ids"]
        self.plugins = data["plugins"]
        self.by_magic = {p["magic"]: p for p in self.plugins}
        self.by_file = {p["file"].lower(): p for p in self.plugins}
        self.by_key = {p["key"]: p for p in self.plugins}

    def block(self, key, magic=None, **fields):
        """The plug-in's default block with these fields changed (and another magic, for a refused one)."""
        layout = self.by_key[key]
        data = bytes.fromhex(layout["defaults"])
        for name, value in fields.items():
            data = write(data, field(layout, name), value)
        if magic is not None:
            data = struct.pack("<I", magic) + data[4:]
        return data

    def of_block(self, block):
        """The layout whose magic the block starts with and whose size it has, or None."""
        if len(block) < 4:
            return None
        layout = self.by_magic.get(struct.unpack_from("<I", block)[0])
        return layout if layout and len(block) == layout["size"] else None

    def of_file(self, plugin):
        return self.by_file.get(os.path.basename(plugin).lower())

    def channels(self, block):
        """The channel mask the filter asks for with this block, as the filter itself answers; None for
        a block of no known layout."""
        layout = self.of_block(block)
        if layout is None:
            return None
        mask = layout["channels"]
        for name, by_value in layout["channels_by"].items():
            value = str(read(block, field(layout, name)))
            chosen = by_value.get(value, by_value["other"])
            if chosen != mask:
                mask = chosen
        return mask


def field(layout, name):
    for f in layout["fields"]:
        if f["name"] == name:
            return f
    raise KeyError(name)


def read(block, f):
    """The field's value: an int, a float, or a colour as its four 16-bit words."""
    offset = f["offset"]
    if f["type"] == "float":
        return struct.unpack_from("<f", block, offset)[0]
    if f["type"] == "colour":
        return struct.unpack_from("<4H", block, offset)
    return struct.unpack_from("<i", block, offset)[0]


def write(block, f, value):
    """A copy of block with exactly the field's bytes replaced by value (clamped to what they hold)."""
    offset = f["offset"]
    if f["type"] == "float":
        data = struct.pack("<f", max(-FLOAT32_MAX, min(FLOAT32_MAX, float(value))))
    elif f["type"] == "colour":
        data = struct.pack("<4H", *(max(0, min(65535, int(v))) for v in value))
    else:
        data = struct.pack("<i", max(INT32[0], min(INT32[1], int(value))))
    return block[:offset] + data + block[offset + len(data):]


def word_to_unit(word):
    return word / 65535.0


def unit_to_word(unit):
    """A colour component from 0..1 as its 16-bit word, rounded; NaN counts as 0."""
    unit = unit if unit == unit else 0.0
    return int(round(max(0.0, min(1.0, unit)) * 65535))


def search_path(plugin_folder=None):
    """Beside the plug-ins (the build, or the Windows zip's flthost folder), else inside the add-on."""
    folders = [plugin_folder] if plugin_folder else []
    folders.append(ADDON_DIR)
    folders.append(os.path.normpath(os.path.join(ADDON_DIR, "..", "..", "build", "bin")))
    return [os.path.join(folder, FILE_NAME) for folder in folders]


def load_file(path):
    """This module and the layouts, outside Blender (scripts, tests): import it by its path."""
    with open(path, encoding="utf-8") as f:
        return Layouts(json.load(f))


def load(plugin_folder=None):
    """The layouts from the first file found, or None when the build has not printed them."""
    for path in search_path(plugin_folder):
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                return Layouts(json.load(f))
    return None

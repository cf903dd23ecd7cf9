"""What the add-on keeps: one preference, and the queue stored in each scene of the .blend.

Each filter's settings block is the stored truth. Its fields are also Blender properties (shown in the
panel, keyframed like any other), whose getters and setters read and write exactly the field's bytes.
"""
import os
import re

import bpy

from . import flthost, layouts

ADDON = __package__
ENVIRONMENT = "KORVO_FLTHOST"


class KorvoPreferences(bpy.types.AddonPreferences):
    bl_idname = ADDON

    flthost_command: bpy.props.StringProperty(
        name="flthost command",
        description="The program that runs the filters: bin/flthost of the Korvo checkout on Linux, "
                    "flthost.exe beside the add-on on Windows (empty: $KORVO_FLTHOST, else found by itself)",
        subtype="FILE_PATH")

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "flthost_command")
        chosen, origin = command_and_origin(context)
        if not chosen:
            layout.label(text="No flthost found: set its path, or KORVO_FLTHOST on a render node", icon="ERROR")
            return
        layout.label(text="%s (%s)" % (chosen, origin), icon="FILE_SCRIPT")
        state = flthost.probe(chosen)
        layout.label(text=state.text, icon="CHECKMARK" if state.ok else "ERROR")


def command_and_origin(context=None):
    """The flthost command and where it came from: the preference, $KORVO_FLTHOST, or the copy found
    beside the add-on."""
    prefs = (context or bpy.context).preferences.addons.get(ADDON)
    chosen = prefs.preferences.flthost_command if prefs and prefs.preferences else ""
    if chosen:
        return bpy.path.abspath(chosen), "the preference"
    if os.environ.get(ENVIRONMENT):
        return os.environ[ENVIRONMENT], ENVIRONMENT
    found = flthost.default_command()
    return found, "found beside the add-on" if found else ""


def command(context=None):
    return command_and_origin(context)[0]


LAYOUTS = None  # the settings records, loaded at registration


def property_name(layout, f):
    """ambient_apply_to for Ambient's applyTo: one name per field of every layout."""
    return layout["key"] + "_" + re.sub(r"(?<!^)([A-Z])", r"_\1", f["name"]).lower()


def _entry_block(entry, layout):
    try:
        block = entry.block()
    except ValueError:
        return None
    return block if LAYOUTS.of_block(block) is layout else None


def _getter(layout, f, default):
    def get(entry):
        block = _entry_block(entry, layout)
        if block is None:
            return default
        value = layouts.read(block, f)
        if f["type"] == "colour":
            words = value if f["alpha"] else value[:3]
            return [layouts.word_to_unit(w) for w in words]
        if f["type"] == "choice" and value not in [c[0] for c in f["choices"]]:
            return 0  # OTHER: a value no button stores
        return value
    return get


def _setter(layout, f):
    def set_value(entry, value):
        block = _entry_block(entry, layout)
        if block is None:
            return
        if f["type"] == "colour":
            words = list(layouts.read(block, f))
            for i, unit in enumerate(value):
                words[i] = layouts.unit_to_word(unit)
            value = words
        elif f["type"] == "choice" and value == 0:
            return  # OTHER keeps the stored value
        entry.set_block(layouts.write(block, f, value))
    return set_value


def _dialog_note(f):
    low, high = f["dialog"]
    return " The filter's own dialog gives %g to %g." % (low, high)


def field_property(layout, f):
    """The Blender property of one field, reading and writing the entry's block."""
    set_value = _setter(layout, f)
    default = layouts.read(bytes.fromhex(layout["defaults"]), f)
    text = f["label"]
    if f["type"] == "choice":
        items = [("V%d" % value, label, "Stored as %d" % value, value) for value, label in f["choices"]]
        items.append(("OTHER", "Other", "A value no button of the dialog stores; kept as it is", 0))
        return bpy.props.EnumProperty(name=text, items=items, get=_getter(layout, f, default), set=set_value,
                                      options={"ANIMATABLE"})
    if f["type"] == "colour":
        size = 4 if f["alpha"] else 3
        units = [layouts.word_to_unit(w) for w in default[:size]]
        return bpy.props.FloatVectorProperty(
            name=text, subtype="COLOR_GAMMA", size=size, min=0.0, max=1.0, get=_getter(layout, f, units),
            set=set_value, description="16 bits a channel" + ("" if f["alpha"] else "; its alpha word is kept"))
    description = text + "."
    if f["type"] == "float":
        low, high = f.get("dialog", (-1e6, 1e6))
        return bpy.props.FloatProperty(
            name=text, min=-layouts.FLOAT32_MAX, max=layouts.FLOAT32_MAX, soft_min=low, soft_max=high,
            step=f.get("step", 0.1) * 100, precision=3, get=_getter(layout, f, default), set=set_value,
            description=description + (_dialog_note(f) if "dialog" in f else ""))
    low, high = f.get("handles", layouts.INT32)
    soft = f.get("dialog", (low, high)) if "handles" not in f else (low, high)
    narrower = "dialog" in f and (f["dialog"][0] > low or f["dialog"][1] < high)
    return bpy.props.IntProperty(
        name=text, min=low, max=high, soft_min=max(low, soft[0]), soft_max=min(high, soft[1]),
        get=_getter(layout, f, default), set=set_value,
        description=description + (_dialog_note(f) if narrower else ""))


def dialog_narrower(f):
    """The dialog's range when it is narrower than what the panel offers, else None."""
    if "dialog" not in f or f["type"] != "int" or "handles" not in f:
        return None
    low, high = f["handles"]
    return tuple(f["dialog"]) if f["dialog"][0] > low or f["dialog"][1] < high else None


class KorvoFilter(bpy.types.PropertyGroup):
    # A plug-in file name alone is looked up in the plug-in folder, so a .blend travels between machines.
    plugin: bpy.props.StringProperty(name="Plug-in", description="The filter's .flt file")
    enabled: bpy.props.BoolProperty(name="Enabled", default=True)
    # The display name from flthost info, shown in the list.
    name: bpy.props.StringProperty(name="Name")
    # The settings block, exactly the bytes the filter saved, as hexadecimal text.
    settings: bpy.props.StringProperty(name="Settings block")
    # The id channels the filter asks for with this block (4 object ids, 2 material ids).
    channels: bpy.props.IntProperty(name="Id channels", default=0)
    # Why the last look at the block failed, if it did.
    problem: bpy.props.StringProperty(name="Problem")

    def block(self):
        """The stored block's bytes; raises ValueError when the text is not hexadecimal."""
        return bytes.fromhex(self.settings)

    def set_block(self, block):
        self.settings = block.hex()
        mask = LAYOUTS.channels(block) if LAYOUTS else None
        if mask is not None and mask != self.channels:
            self.channels = mask

    def layout(self):
        """The entry's record layout (by its block's magic and size), or None."""
        try:
            return LAYOUTS.of_block(self.block()) if LAYOUTS else None
        except ValueError:
            return None


class KorvoPost(bpy.types.PropertyGroup):
    enabled: bpy.props.BoolProperty(
        name="Post filters", default=True, description="Run the queue over every frame Blender writes")
    filters: bpy.props.CollectionProperty(type=KorvoFilter)
    active: bpy.props.IntProperty(name="Active filter", default=0)
    output_path: bpy.props.StringProperty(
        name="Filtered output",
        description="Where the filtered frames go (# for the frame number); empty: they replace the frames",
        subtype="FILE_PATH")
    ids_from: bpy.props.EnumProperty(
        name="Ids from", default="AUTO",
        items=(("AUTO", "Automatic", "Index passes where the engine has them, else Cryptomatte"),
               ("INDEX", "Index Passes", "The Object Index and Material Index passes"),
               ("CRYPTOMATTE", "Cryptomatte", "Each object's and material's pass index, by its Cryptomatte "
                                              "name hash; a pixel takes its highest-coverage entry")))


def plugin_path(entry, context=None):
    stored = bpy.path.abspath(entry.plugin)
    if os.path.isabs(stored):
        return stored
    return os.path.join(flthost.plugin_folder(command(context)), stored)


classes = (KorvoPreferences, KorvoFilter, KorvoPost)


def _add_field_properties():
    for layout in LAYOUTS.plugins if LAYOUTS else ():
        for f in layout["fields"]:
            KorvoFilter.__annotations__[property_name(layout, f)] = field_property(layout, f)


def register():
    global LAYOUTS
    LAYOUTS = layouts.load(flthost.plugin_folder(command()))
    _add_field_properties()
    for cls in classes:
        bpy.utils.register_class(cls)
    bpy.types.Scene.korvo_post = bpy.props.PointerProperty(type=KorvoPost)


def unregister():
    del bpy.types.Scene.korvo_post
    for cls in reversed(classes):
        bpy.utils.unregister_class(cls)
    for layout in LAYOUTS.plugins if LAYOUTS else ():
        for f in layout["fields"]:
            KorvoFilter.__annotations__.pop(property_name(layout, f), None)

"""What the add-on keeps: one preference, and the queue stored in each scene of the .blend."""
import os

import bpy

from . import flthost

ADDON = __package__


class KorvoPreferences(bpy.types.AddonPreferences):
    bl_idname = ADDON

    flthost_command: bpy.props.StringProperty(
        name="flthost command",
        description="The program that runs the filters: bin/flthost of the Korvo checkout on Linux, "
                    "flthost.exe beside the add-on on Windows (empty: found by itself)",
        subtype="FILE_PATH")

    def draw(self, context):
        self.layout.prop(self, "flthost_command")
        if not self.flthost_command:
            found = flthost.default_command()
            self.layout.label(text="Using " + found if found else "No flthost found: set its path")


def command(context=None):
    prefs = (context or bpy.context).preferences.addons.get(ADDON)
    chosen = prefs.preferences.flthost_command if prefs else ""
    return bpy.path.abspath(chosen) if chosen else flthost.default_command()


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


class KorvoPost(bpy.types.PropertyGroup):
    enabled: bpy.props.BoolProperty(
        name="Post filters", default=True, description="Run the queue over every frame Blender writes")
    filters: bpy.props.CollectionProperty(type=KorvoFilter)
    active: bpy.props.IntProperty(name="Active filter", default=0)
    output_path: bpy.props.StringProperty(
        name="Filtered output",
        description="Where the filtered frames go (# for the frame number); empty: they replace the frames",
        subtype="FILE_PATH")


def plugin_path(entry, context=None):
    stored = bpy.path.abspath(entry.plugin)
    if os.path.isabs(stored):
        return stored
    return os.path.join(flthost.plugin_folder(command(context)), stored)


classes = (KorvoPreferences, KorvoFilter, KorvoPost)


register_classes, unregister_classes = bpy.utils.register_classes_factory(classes)


def register():
    register_classes()
    bpy.types.Scene.korvo_post = bpy.props.PointerProperty(type=KorvoPost)


def unregister():
    del bpy.types.Scene.korvo_post
    unregister_classes()

"""The Render Result's passes in a file, for a frame whose own file does not carry them, saved without
a change to the user's scene or its render settings.

save_render takes the format of the scene it is given and finds the render by that scene's name (and
library), so the save goes through a namesake: a scene of that name in a Main of its own, in the
passes' format (a linked scene's namesake is the same scene linked again from its library). Setting
that format tells every depsgraph of the user's file that some scene changed, and Blender evaluates
the view layer once for it; so a render's namesake is made at its start, while the scene is still at
the user's frame, and kept for its frames.

Every reference into a temporary Main is dropped before the Main is freed.
"""
import ctypes
import sys

import bpy

from . import session

PASSES_FORMAT = (("file_format", "OPEN_EXR_MULTILAYER"), ("color_depth", "32"), ("exr_codec", "NONE"))
_held = {}  # the render's namesake: "main" (its TemporaryMain), "scene", "key"


class TemporaryMain:
    """bpy.data.temp_data() with its reference count right. Blender 3.4 hands the Main's BlendData out
    without a reference of its own and drops one when the context is freed, so the holder's reference
    would be to freed memory; one more reference makes the two owners' counts right."""

    def __init__(self):
        self.context = bpy.data.temp_data()
        self.data = self.context.__enter__()
        if sys.getrefcount(self.data) < 3:  # this attribute's and the argument's: the context holds none
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(self.data))

    def close(self):
        self.context.__exit__(None, None, None)
        self.context = None
        self.data = None


def render_result():
    for image in bpy.data.images:
        if image.type == "RENDER_RESULT":
            return image
    return None


def scene_key(scene):
    """(name, (library path, library name) or None): what Blender knows the scene's render by."""
    library = scene.library
    if library is None:
        return scene.name, None
    return scene.name, (bpy.path.abspath(library.filepath, library=library.library), library.name)


def prepare(scene):
    """At a render's start: its namesake, then one turn of Blender's loop, in which Blender evaluates
    the view layer for the namesake's format while the render thread waits at the user's frame."""
    key = scene_key(scene)
    session.on_main_thread(lambda: hold(key), stoppable=False)
    session.on_main_thread(lambda: None, stoppable=False)


def hold(key):
    release()
    main = TemporaryMain()
    namesake, _ = make_namesake(main.data, key)
    if namesake is None:
        main.close()  # each frame's save makes one again and tells why
        return
    _held.update(main=main, scene=namesake, key=key)


def release():
    """At a render's end: the namesake's Main is freed, after the references into it."""
    main = _held.pop("main", None)
    _held.clear()
    if main is not None:
        main.close()


def make_namesake(temp, key):
    """(the namesake in temp, None), or (None, Blender's message)."""
    name, library = key
    try:
        if library is None:
            namesake = temp.scenes.new(name)
        else:
            with temp.libraries.load(library[0], link=True) as (found, linked):
                linked.scenes = [name]
            namesake = linked.scenes[0]
            del found, linked
            if namesake is None or namesake.library.name != library[1]:
                return None, "the library %s does not give the scene %s again" % (library[0], name)
        if namesake.name != name:
            return None, "Blender named the scene %s, not %s" % (namesake.name, name)
        settings = namesake.render.image_settings
        for field, value in PASSES_FORMAT:  # the format first: it decides what the others may take
            setattr(settings, field, value)
        return namesake, None
    except (OSError, RuntimeError, TypeError, ValueError) as failure:
        return None, str(failure)


def save_passes(scene, path):
    """The Render Result with every pass as a float, uncompressed multi-layer EXR, saved on the main
    thread through the render's namesake, or one made for this save outside a render."""
    key = scene_key(scene)
    session.on_main_thread(lambda: save(key, path))


def save(key, path):
    image = render_result()
    if image is None:
        raise RuntimeError("the passes could not be saved: there is no Render Result")
    cached = image.has_data
    try:
        if _held and (_held["key"] == key or session.state["rendering"]):
            error = save_as(image, _held["scene"], path)
        else:
            main = TemporaryMain()
            namesake, error = make_namesake(main.data, key)
            if namesake is not None:
                error = save_as(image, namesake, path)
            del namesake
            main.close()
    finally:
        if not cached:
            image.buffers_free()  # the buffer the save made; Blender makes it again when it is shown
    if error is not None:
        raise RuntimeError("the passes could not be saved: " + error)


def save_as(image, namesake, path):
    try:
        image.save_render(path, scene=namesake)
        return None
    except RuntimeError as failure:
        return str(failure)

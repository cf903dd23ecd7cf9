"""The Render Result's passes in a file, for a frame whose own file does not carry them, saved without
a change to the user's scene or its render settings."""
import bpy

from . import session


def render_result():
    for image in bpy.data.images:
        if image.type == "RENDER_RESULT":
            return image
    return None


PASSES_FORMAT = (("file_format", "OPEN_EXR_MULTILAYER"), ("color_depth", "32"), ("exr_codec", "NONE"))


def save_passes(scene, path):
    """The Render Result with every pass as a float, uncompressed multi-layer EXR, on the main thread.
    save_render takes the format of the scene it is given and finds the render by that scene's name
    (and library), so a scene of the same name in a Main of its own gives the format and the user's
    scene is left alone."""
    name = scene.name
    library = None
    if scene.library is not None:
        library = (bpy.path.abspath(scene.library.filepath, library=scene.library.library), scene.library.name)
    session.on_main_thread(lambda: save_through_namesake(name, library, path))


def save_through_namesake(name, library, path):
    image = render_result()
    if image is None:
        raise RuntimeError("the passes could not be saved: there is no Render Result")
    cached = image.has_data
    with bpy.data.temp_data() as temp:
        error = save_as_namesake(image, temp, name, library, path)
        del temp
    if not cached:
        image.buffers_free()  # the buffer the save made; Blender makes it again when the image is shown
    if error is not None:
        raise RuntimeError("the passes could not be saved: " + error)


def save_as_namesake(image, temp, name, library, path):
    """None, or Blender's message. A linked scene's namesake is the same scene linked again from its
    library. Nothing that refers into temp outlives this call: a reference that outlives the temporary
    Main points at freed memory, which Python's collector would touch."""
    try:
        if library is None:
            namesake = temp.scenes.new(name)
        else:
            with temp.libraries.load(library[0], link=True) as (found, linked):
                linked.scenes = [name]
            namesake = linked.scenes[0]
            del found, linked
            if namesake is None or namesake.library.name != library[1]:
                return "the library %s does not give the scene %s again" % (library[0], name)
        if namesake.name != name:
            return "Blender named the scene %s, not %s" % (namesake.name, name)
        settings = namesake.render.image_settings
        for field, value in PASSES_FORMAT:  # the format first: it decides what the others may take
            setattr(settings, field, value)
        image.save_render(path, scene=namesake)
        return None
    except (OSError, RuntimeError, TypeError, ValueError) as failure:
        return str(failure)

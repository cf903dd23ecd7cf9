"""The queue over rendered frames: every frame Blender writes, and the Render Result of a still."""
import os
import sys
import tempfile
import threading

import bpy
from bpy.app.handlers import persistent

from . import flthost, props

# The frame formats flthost reads and writes.
FRAME_FORMATS = {"PNG": ".png", "OPEN_EXR": ".exr", "OPEN_EXR_MULTILAYER": ".exr"}

# Every failure of this session as (frame, filter, text), newest last: the panel shows the last ones.
reports = []
_unshown = []  # lines for the status bar, shown from the main thread
_lock = threading.Lock()


def report(frame, name, text):
    """A failure, named by frame and filter, on the console now and in the status bar soon."""
    line = "Korvo post filters: frame %s: %s: %s" % (frame, name, text)
    print(line, file=sys.stderr, flush=True)
    with _lock:
        reports.append((frame, name, text))
        _unshown.append(line)


def show_reports():
    """Timer on the main thread: the render handlers run on the render's own thread, where no report
    can reach the window, so their lines wait here."""
    with _lock:
        lines = list(_unshown)
        _unshown.clear()
    for line in lines:
        try:
            bpy.ops.korvo_post.report(message=line)
        except RuntimeError:
            pass  # no window to show it in; it is on the console
    return 0.5


class Queue:
    """The scene's enabled filters as flthost steps, their blocks written to a folder of its own."""

    def __init__(self, scene):
        self.folder = tempfile.TemporaryDirectory(prefix="korvo-post-")
        self.command = props.command()
        self.steps = []
        self.problem = None  # (filter name, why) when the queue cannot run
        for i, entry in enumerate(scene.korvo_post.filters):
            if not entry.enabled:
                continue
            name = entry.name or entry.plugin
            try:
                block = entry.block()
            except ValueError:
                self.problem = (name, "the stored settings block is not hexadecimal text")
                return
            path = os.path.join(self.folder.name, "filter-%d.settings" % i)
            with open(path, "wb") as f:
                f.write(block)
            self.steps.append(flthost.Step(name, props.plugin_path(entry), path, entry.channels))

    def channels(self):
        mask = 0
        for step in self.steps:
            mask |= step.channels
        return mask

    def close(self):
        self.folder.cleanup()


def missing_passes(scene, mask):
    """What the queue asks for that no rendered view layer has, as pass names."""
    layers = [layer for layer in scene.view_layers if layer.use]
    missing = []
    if mask & flthost.OBJECT_IDS and not any(layer.use_pass_object_index for layer in layers):
        missing.append("Object Index")
    if mask & flthost.MATERIAL_IDS and not any(layer.use_pass_material_index for layer in layers):
        missing.append("Material Index")
    return missing


def render_result():
    for image in bpy.data.images:
        if image.type == "RENDER_RESULT":
            return image
    return None


class ImageFormat:
    """The scene's output format changed for one save and put back after."""
    FIELDS = ("file_format", "color_mode", "color_depth", "exr_codec")

    def __init__(self, scene, **values):
        self.settings = scene.render.image_settings
        self.values = values

    def __enter__(self):
        self.saved = {f: getattr(self.settings, f) for f in self.FIELDS}
        for field in self.FIELDS:
            if field in self.values:
                setattr(self.settings, field, self.values[field])

    def __exit__(self, *_):
        # The format first: it decides which depths and modes the others may take.
        for field in self.FIELDS:
            try:
                setattr(self.settings, field, self.saved[field])
            except TypeError:
                pass  # a value the restored format does not offer, as Blender had it


def save_passes(scene, path):
    """The current Render Result with every pass, as float multi-layer EXR: exact integer ids."""
    with ImageFormat(scene, file_format="OPEN_EXR_MULTILAYER", color_depth="32", exr_codec="ZIP"):
        render_result().save_render(path, scene=scene)


def filtered_path(pattern, frame, extension):
    """The second output path for this frame: the last run of # is the frame number, else it is appended."""
    path = bpy.path.abspath(pattern)
    head, tail = os.path.split(path)
    end = tail.rfind("#")
    if end < 0:
        tail += "%04d" % frame
    else:
        start = end
        while start > 0 and tail[start - 1] == "#":
            start -= 1
        tail = tail[:start] + str(frame).zfill(end - start + 1) + tail[end + 1:]
    if os.path.splitext(tail)[1].lower() not in (".png", ".exr"):
        tail += extension
    return os.path.join(head, tail)


def ids_source(scene, queue, frame_file, folder):
    """The file flthost takes the ids from, or None when the queue needs none. A float multi-layer
    EXR frame holds them itself; for any other frame they are saved beside it from the Render Result."""
    if not queue.channels():
        return None
    settings = scene.render.image_settings
    if settings.file_format == "OPEN_EXR_MULTILAYER" and settings.color_depth == "32" and frame_file:
        return frame_file
    path = os.path.join(folder, "passes.exr")
    save_passes(scene, path)
    return path


def written_frame(scene, frame, extension):
    """The file Blender has just written: an animation's frame has its number in the name, a still
    written from Python (write_still) has not; the newer of the two that exist is this frame."""
    still = bpy.path.abspath(scene.render.filepath)
    if scene.render.use_file_extension and not still.lower().endswith(extension):
        still += extension
    found = [p for p in (scene.render.frame_path(frame=frame), still) if os.path.isfile(p)]
    return max(found, key=os.path.getmtime) if found else None


def filter_frame(scene, frame):
    """Runs the queue over the frame file Blender has just written; on any failure the frame stays as
    Blender wrote it and the failure is reported."""
    post = scene.korvo_post
    if not post.enabled or not any(entry.enabled for entry in post.filters):
        return
    settings = scene.render.image_settings
    extension = FRAME_FORMATS.get(settings.file_format)
    if not extension:
        report(frame, "post filters", "flthost reads PNG and OpenEXR frames, not %s; the frame is left as written"
               % settings.file_format)
        return
    path = written_frame(scene, frame, extension)
    if path is None:
        report(frame, "post filters", "the frame %s is not there to filter" % scene.render.frame_path(frame=frame))
        return
    queue = Queue(scene)
    try:
        if queue.problem:
            report(frame, queue.problem[0], queue.problem[1] + "; the frame is left unfiltered")
            return
        missing = missing_passes(scene, queue.channels())
        if missing:
            report(frame, "post filters", "the queue needs the %s pass (Post filters panel); the frame is left "
                   "unfiltered" % " and ".join(missing))
            return
        ids = ids_source(scene, queue, path, queue.folder.name)
        replace = not post.output_path
        if replace:
            # Beside the frame, so that the move over it stays on one file system.
            target = os.path.splitext(path)[0] + ".korvo-post" + extension
        else:
            target = filtered_path(post.output_path, frame, extension)
            os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        failed = flthost.run_queue(queue.command, queue.steps, path, target, ids)
        if failed:
            report(frame, failed[0].name, failed[1] + "; the frame is left unfiltered")
            return
        if replace:
            os.replace(target, path)
    except (OSError, RuntimeError) as error:
        report(frame, "post filters", "%s; the frame is left unfiltered" % error)
    finally:
        queue.close()


@persistent
def on_render_write(scene, _depsgraph=None):
    filter_frame(scene, scene.frame_current)


RESULT_IMAGE = "Korvo post result"


def filter_render_result(scene):
    """The queue over the Render Result (a still that wrote no file); returns the result's image.
    Raises RuntimeError with the reason when nothing could be made."""
    image = render_result()
    if image is None:
        raise RuntimeError("no Render Result: render a frame first (F12)")
    queue = Queue(scene)
    try:
        if queue.problem:
            raise RuntimeError("%s: %s" % queue.problem)
        if not queue.steps:
            raise RuntimeError("the queue has no enabled filter")
        missing = missing_passes(scene, queue.channels())
        if missing:
            raise RuntimeError("the queue needs the %s pass: turn it on and render again" % " and ".join(missing))
        folder = queue.folder.name
        # The frame as the scene would write it, or a 16-bit PNG when flthost cannot read that format.
        extension = FRAME_FORMATS.get(scene.render.image_settings.file_format)
        frame_file = os.path.join(folder, "frame" + (extension or ".png"))
        if extension:
            image.save_render(frame_file, scene=scene)
        else:
            with ImageFormat(scene, file_format="PNG", color_mode="RGBA", color_depth="16"):
                image.save_render(frame_file, scene=scene)
        ids = ids_source(scene, queue, None, folder)
        out = os.path.join(folder, "filtered" + (extension or ".png"))
        failed = flthost.run_queue(queue.command, queue.steps, frame_file, out, ids)
        if failed:
            raise RuntimeError("%s: %s" % (failed[0].name, failed[1]))
        old = bpy.data.images.get(RESULT_IMAGE)
        if old is not None:
            bpy.data.images.remove(old)
        result = bpy.data.images.load(out)
        result.name = RESULT_IMAGE
        result.pack()  # the file goes with the temporary folder
        return result
    finally:
        queue.close()


def register():
    bpy.app.handlers.render_write.append(on_render_write)
    bpy.app.timers.register(show_reports, first_interval=0.5, persistent=True)


def unregister():
    if bpy.app.timers.is_registered(show_reports):
        bpy.app.timers.unregister(show_reports)
    while on_render_write in bpy.app.handlers.render_write:
        bpy.app.handlers.render_write.remove(on_render_write)

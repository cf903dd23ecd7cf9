"""The queue over rendered frames: every frame Blender writes, and the Render Result of a still.

A frame goes to flthost as Blender wrote it, and comes back in the same format; a filtered frame is
marked in its metadata. A frame that cannot be filtered stays as written, with what a later run needs
(its ids and blocks) in the folder FRAME.korvo beside it, and a command line that does that run.
"""
import os
import shlex
import shutil
import tempfile

import bpy
from bpy.app.handlers import persistent

from . import crypto, exr, flthost, marks, passes, props, session

# The frame formats flthost reads and writes, keeping what the file holds.
FORMATS = {"PNG", "OPEN_EXR", "OPEN_EXR_MULTILAYER", "JPEG", "TIFF"}
ENGINES_WITH_INDEX_PASSES = {"CYCLES"}


def keep_folder(frame_path):
    return frame_path + ".korvo"


def block_at(scene, index, entry, frame):
    """The entry's block with every keyframed field at its value on frame."""
    block = entry.block()
    layout = entry.layout()
    action = scene.animation_data.action if scene.animation_data else None
    if layout is None or action is None:
        return block
    from . import layouts
    for f in layout["fields"]:
        path = "korvo_post.filters[%d].%s" % (index, props.property_name(layout, f))
        curves = [c for c in action.fcurves if c.data_path == path]
        if not curves:
            continue
        if f["type"] == "colour":
            words = list(layouts.read(block, f))
            for curve in curves:
                if curve.array_index < 4:
                    words[curve.array_index] = layouts.unit_to_word(curve.evaluate(frame))
            value = words
        elif f["type"] == "float":
            value = curves[0].evaluate(frame)
        else:
            value = int(round(curves[0].evaluate(frame)))
            if f["type"] == "choice" and value == 0:
                continue
        block = layouts.write(block, f, value)
    return block


class Queue:
    """The scene's enabled filters on one frame as flthost steps, their blocks in a folder of its own."""

    def __init__(self, scene, frame):
        self.folder = tempfile.mkdtemp(prefix="korvo-post-")
        self.command = props.command()
        self.steps = []
        self.problem = None  # (filter name, why) when the queue cannot run
        self.wanted = set()  # "object_ids", "material_ids"
        for i, entry in enumerate(scene.korvo_post.filters):
            if not entry.enabled:
                continue
            name = entry.name or entry.plugin
            try:
                block = block_at(scene, i, entry, frame)
            except ValueError:
                self.problem = (name, "the stored settings block is not hexadecimal text")
                return
            mask = props.LAYOUTS.channels(block) if props.LAYOUTS else None
            mask = entry.channels if mask is None else mask
            path = os.path.join(self.folder, "filter-%d.settings" % (len(self.steps) + 1))
            with open(path, "wb") as f:
                f.write(block)
            self.steps.append(flthost.Step(name, props.plugin_path(entry), path, mask))
            self.wanted |= session.kinds(mask)

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def ids_source(scene):
    """"INDEX" or "CRYPTOMATTE": the user's choice, else Index passes where the engine has them."""
    chosen = scene.korvo_post.ids_from
    if chosen != "AUTO":
        return chosen
    return "INDEX" if scene.render.engine in ENGINES_WITH_INDEX_PASSES else "CRYPTOMATTE"


PASS_SWITCHES = {("INDEX", "object_ids"): ("use_pass_object_index", "Object Index"),
                 ("INDEX", "material_ids"): ("use_pass_material_index", "Material Index"),
                 ("CRYPTOMATTE", "object_ids"): ("use_pass_cryptomatte_object", "Cryptomatte Object"),
                 ("CRYPTOMATTE", "material_ids"): ("use_pass_cryptomatte_material", "Cryptomatte Material")}


def missing_passes(scene, wanted):
    """The passes the queue needs that no rendered view layer has, as (property, name) pairs."""
    layers = [layer for layer in scene.view_layers if layer.use]
    source = ids_source(scene)
    return [PASS_SWITCHES[(source, kind)] for kind in sorted(wanted)
            if not any(getattr(layer, PASS_SWITCHES[(source, kind)][0]) for layer in layers)]


def pass_indices(scene):
    return {"object_ids": {o.name: o.pass_index for o in scene.objects},
            "material_ids": {m.name: m.pass_index for m in bpy.data.materials}}


def ids_in_frame(scene):
    """Whether the frame file carries the Index passes itself (a float multi-layer EXR)."""
    settings = scene.render.image_settings
    return ids_source(scene) == "INDEX" and settings.file_format == "OPEN_EXR_MULTILAYER" \
        and settings.color_depth == "32"


def id_files(scene, queue, frame_path, keep):
    """The (object ids, material ids) files the run takes, made in keep where the frame has none."""
    if not queue.wanted:
        return None
    source = ids_source(scene)
    if ids_in_frame(scene):
        return tuple(frame_path if kind in queue.wanted else None for kind in ("object_ids", "material_ids"))
    saved = os.path.join(keep, "passes.exr")
    passes.save_passes(scene, saved)
    if source == "INDEX":
        return tuple(saved if kind in queue.wanted else None for kind in ("object_ids", "material_ids"))
    maps = {kind: os.path.join(keep, kind.replace("_", "-") + ".exr") for kind in queue.wanted}
    written = crypto.write_id_maps(saved, queue.wanted, pass_indices(scene), maps)
    os.remove(saved)
    return written.get("object_ids"), written.get("material_ids")


def later_command(queue, frame_path, target, ids, keep):
    """The command line that filters the kept frame later, with the blocks kept beside it. flthost
    never writes over its input: a frame that is to be replaced goes to FRAME.filtered beside it."""
    if target == frame_path:
        stem, extension = os.path.splitext(frame_path)
        target = stem + ".filtered" + extension
    argv = flthost.queue_command(queue.command, queue.steps, frame_path, target, ids)
    for step in queue.steps:
        kept = os.path.join(keep, os.path.basename(step.settings_path))
        shutil.copyfile(step.settings_path, kept)
        argv[argv.index(step.settings_path)] = kept
    return " ".join(shlex.quote(a) for a in argv if a != "--quiet")


def target_of(scene, frame, path):
    """Where the filtered frame goes and whether it replaces the frame."""
    post = scene.korvo_post
    extension = os.path.splitext(path)[1]
    if not post.output_path:
        return path, True
    return session.filtered_path(post.output_path, frame, extension), False


def filter_frame(scene, frame, path):
    """Runs the queue over the frame file path; any failure is recorded and the frame stays as it was."""
    target, replace = target_of(scene, frame, path)
    keep = keep_folder(path)
    queue = Queue(scene, frame)
    ids = None
    try:
        if queue.problem:
            return session.fail(frame, queue.problem[0], queue.problem[1])
        missing = missing_passes(scene, queue.wanted)
        if missing:
            return session.fail(frame, "post filters", "the queue needs the %s pass, which is off (Post Filters "
                                "panel: Turn On)" % " and ".join(name for _, name in missing))
        os.makedirs(keep, exist_ok=True)
        ids = kept_ids(keep, queue) or id_files(scene, queue, path, keep)
        written = run_into(queue, path, target, replace, ids)
        if written is not None:
            return session.fail(frame, written[0], written[1], later_command(queue, path, target, ids, keep))
        shutil.rmtree(keep, ignore_errors=True)
    except (OSError, RuntimeError, exr.ExrError, flthost.FlthostError) as error:
        session.fail(frame, "post filters", str(error), None)
    finally:
        queue.close()
        if os.path.isdir(keep) and not os.listdir(keep):
            os.rmdir(keep)


def kept_ids(keep, queue):
    """The id files an earlier failed run kept beside the frame, when they are all there."""
    found = {}
    for kind in queue.wanted:
        for name in (kind.replace("_", "-") + ".exr", "passes.exr"):
            if os.path.isfile(os.path.join(keep, name)):
                found[kind] = os.path.join(keep, name)
                break
    if not queue.wanted or len(found) < len(queue.wanted):
        return None
    return found.get("object_ids"), found.get("material_ids")


def run_into(queue, path, target, replace, ids):
    """One flthost run of the queue into target, marked, moved over the frame when it replaces it.
    Returns None, or (the filter named, why)."""
    if not replace:
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    stem, extension = os.path.splitext(path)
    out = stem + ".korvo-post" + extension if replace else target
    failure = flthost.run_queue(queue.command, queue.steps, path, out, ids, session.stop)
    if failure:
        return (failure.step.name if failure.step else "post filters"), failure.text
    marks.mark(out, "filtered by " + ", ".join(s.name for s in queue.steps), target)
    if replace:
        os.replace(out, path)
    return None


def written_frame(scene, frame):
    """The file Blender has just written: an animation's frame has its number in the name, a still
    written from Python (write_still) has not; the newer of the two that exist is this frame."""
    still = bpy.path.abspath(scene.render.filepath)
    extension = scene.render.file_extension
    if scene.render.use_file_extension and not still.lower().endswith(extension):
        still += extension
    found = [p for p in (scene.render.frame_path(frame=frame), still) if os.path.isfile(p)]
    return max(found, key=os.path.getmtime) if found else None


def active(scene):
    post = scene.korvo_post
    return post.enabled and any(entry.enabled for entry in post.filters)


@persistent
def on_render_write(scene, _depsgraph=None):
    frame = scene.frame_current
    if not active(scene):
        return
    if scene.render.image_settings.file_format not in FORMATS:
        return session.fail(frame, "post filters", "flthost reads PNG, OpenEXR, JPEG and TIFF frames, not %s"
                            % scene.render.image_settings.file_format)
    path = written_frame(scene, frame)
    if path is None:
        return session.fail(frame, "post filters", "the frame %s is not there to filter"
                            % scene.render.frame_path(frame=frame))
    marks.unmark(path)
    filter_frame(scene, frame, path)


@persistent
def on_render_pre(scene, _depsgraph=None):
    """A frame about to be written again is no longer marked by a file beside it (TIFF)."""
    if active(scene) and scene.render.image_settings.file_format in FORMATS:
        marks.unmark(scene.render.frame_path(frame=scene.frame_current))


@persistent
def on_render_init(scene, _depsgraph=None):
    session.start_render()
    if active(scene) and scene.render.image_settings.file_format in FORMATS and not ids_in_frame(scene):
        passes.prepare(scene)
    if active(scene) and not scene.render.use_overwrite:
        resume(scene)


def resume(scene):
    """Before Blender skips the frames already there: an unmarked frame with what it needs kept beside
    it is filtered now; one without is removed, so that Blender renders it again."""
    if scene.render.image_settings.file_format not in FORMATS or scene.korvo_post.output_path:
        return
    for frame in range(scene.frame_start, scene.frame_end + 1, scene.frame_step):
        path = scene.render.frame_path(frame=frame)
        if not os.path.isfile(path) or marks.is_marked(path):
            continue
        queue = Queue(scene, frame)
        has_ids = not queue.wanted or ids_in_frame(scene) or kept_ids(keep_folder(path), queue)
        queue.close()
        if has_ids:
            filter_frame(scene, frame, path)
        else:
            os.remove(path)
            session.note("frame %d was not filtered and its ids are gone: it is rendered again" % frame)


RESULT_IMAGE = "Korvo post result"


def filter_render_result(scene):
    """The queue over the Render Result (a still that wrote no file); returns the result's image.
    Raises RuntimeError with the reason when nothing could be made."""
    image = passes.render_result()
    if image is None:
        raise RuntimeError("no Render Result: render a frame first (F12)")
    file_format = scene.render.image_settings.file_format
    if file_format not in FORMATS:
        raise RuntimeError("flthost reads PNG, OpenEXR, JPEG and TIFF frames, not %s" % file_format)
    queue = Queue(scene, scene.frame_current)
    try:
        if queue.problem:
            raise RuntimeError("%s: %s" % queue.problem)
        if not queue.steps:
            raise RuntimeError("the queue has no enabled filter")
        missing = missing_passes(scene, queue.wanted)
        if missing:
            raise RuntimeError("the queue needs the %s pass: turn it on and render again"
                               % " and ".join(name for _, name in missing))
        frame_file = os.path.join(queue.folder, "frame" + scene.render.file_extension)
        image.save_render(frame_file, scene=scene)
        ids = id_files(scene, queue, frame_file, queue.folder)
        out = os.path.join(queue.folder, "filtered" + scene.render.file_extension)
        failure = flthost.run_queue(queue.command, queue.steps, frame_file, out, ids, session.stop)
        if failure:
            raise RuntimeError("%s: %s" % (failure.step.name if failure.step else "post filters", failure.text))
        old = bpy.data.images.get(RESULT_IMAGE)
        if old is not None:
            bpy.data.images.remove(old)
        result = bpy.data.images.load(out)
        result.name = RESULT_IMAGE
        result.pack()  # the file goes with the temporary folder
        return result
    finally:
        queue.close()


@persistent
def on_render_end(scene, _depsgraph=None):
    session.on_main_thread_soon(passes.release)
    session.end_render()


def register():
    bpy.app.handlers.render_init.append(on_render_init)
    bpy.app.handlers.render_pre.append(on_render_pre)
    bpy.app.handlers.render_write.append(on_render_write)
    bpy.app.handlers.render_complete.append(on_render_end)
    bpy.app.handlers.render_cancel.append(on_render_end)
    session.register()


def unregister():
    passes.release()
    session.unregister()
    for handlers, handler in ((bpy.app.handlers.render_init, on_render_init),
                              (bpy.app.handlers.render_pre, on_render_pre),
                              (bpy.app.handlers.render_write, on_render_write),
                              (bpy.app.handlers.render_complete, on_render_end),
                              (bpy.app.handlers.render_cancel, on_render_end)):
        while handler in handlers:
            handlers.remove(handler)

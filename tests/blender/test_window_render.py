"""A render from Blender's window: the render thread runs the add-on's handlers while the window's
loop runs Blender's timers and its depsgraph updates. Every frame is filtered, and the user's data is as
it was: the scene's settings, the images, the file's saved state, and no depsgraph update names any data.

Run by CTest, on the session's X display, as
  blender --factory-startup -noaudio --python test_window_render.py -- WORKDIR
Blender ends with status 0 when every check holds, else 1 after the failed checks.
"""
import os
import shutil
import sys
import time
import traceback

import addon_utils
import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "blender"), HERE]
import blocks  # noqa: E402
import scene as test_scene  # noqa: E402
from user_data import differences, user_data  # noqa: E402

WORK = os.path.abspath(sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else "blender-window-test")
GIVE_UP_AFTER = 240  # seconds: a render that never ends fails the test instead of holding ctest
OUTLINE = blocks.block("outline", channelMode=1002, objectId=test_scene.SPHERE,
                       outlineColour=(0x00FF, 0xFFFF, 0x00FF, 0xFFFF))


def finish(problems):
    for problem in problems:
        print("FAILED: " + problem, file=sys.stderr)
    print("window render: %s" % ("failed" if problems else "ok"), flush=True)
    sys.stderr.flush()
    os._exit(1 if problems else 0)  # from a timer: Blender's quit would ask nothing, but waits for its jobs


def start_render(animation):
    window = bpy.context.window_manager.windows[0]
    with bpy.context.temp_override(window=window):
        started = bpy.ops.render.render("INVOKE_DEFAULT", animation=animation)
    assert started == {"RUNNING_MODAL"}, "the render did not start: %s" % started


class WindowRender:
    """The steps, each run from a timer once the render before it has ended: a render without the
    add-on (so that the Render Result is shown, as a user's first render leaves it), then the frames
    through the add-on."""

    def __init__(self):
        self.scene = test_scene.build(frames=2)
        addon_utils.enable("korvo_post", default_set=True, handle_error=None)
        bpy.context.preferences.addons["korvo_post"].preferences.flthost_command = os.path.join(ROOT, "bin",
                                                                                               "flthost")
        import korvo_post
        self.addon = korvo_post
        post = self.scene.korvo_post
        assert bpy.ops.korvo_post.add(plugin=blocks.plugin("outline")) == {"FINISHED"}
        post.filters[-1].set_block(OUTLINE)
        post.enabled = False
        self.scene.render.filepath = os.path.join(WORK, "frame_")
        self.ended, self.updated, self.before = 0, [], None
        bpy.app.handlers.render_complete.append(self.on_end)
        bpy.app.handlers.render_cancel.append(self.on_end)
        bpy.app.handlers.depsgraph_update_post.append(self.on_update)
        self.steps = [self.first_render, self.filtered_render, self.check]
        self.started = time.monotonic()

    def on_end(self, *_):
        self.ended += 1

    def on_update(self, _scene, depsgraph):
        self.updated.extend(update.id.name for update in depsgraph.updates)

    def first_render(self):
        print("step: first render", flush=True)
        start_render(animation=False)

    def filtered_render(self):
        self.scene.korvo_post.enabled = True
        bpy.ops.wm.save_as_mainfile(filepath=os.path.join(WORK, "window.blend"))
        bpy.context.view_layer.update()
        self.before = user_data(self.scene)
        del self.updated[:]
        print("step: filtered render", flush=True)
        start_render(animation=True)

    def check(self):
        problems = ["the file has unsaved changes before the render"] if self.before["is_dirty"] else []
        problems += ["%s changed: %s" % (self.scene.name, d) for d in differences(self.before, user_data(self.scene))]
        problems += ["a depsgraph update named %s" % name for name in self.updated]
        problems += [f.line() for f in self.addon.session.failures]
        for frame in (1, 2):
            path = self.scene.render.frame_path(frame=frame)
            if not self.addon.marks.is_marked(path):
                problems.append("%s is not filtered" % path)
        finish(problems)

    def tick(self):
        """The next step once the renders started so far have ended, with their jobs, and the add-on let
        go of them."""
        try:
            if time.monotonic() - self.started > GIVE_UP_AFTER:
                finish(["the renders did not end within %d s (%d ended, %d steps left, add-on %s, holding %s, "
                        "render job %s)" % (GIVE_UP_AFTER, self.ended, len(self.steps), self.addon.session.state,
                                            bool(self.addon.passes._held), bpy.app.is_job_running("RENDER"))])
            # The render job ends some time after render_complete; until then no render starts.
            busy = self.addon.session.state["rendering"] or self.addon.passes._held or bpy.app.is_job_running("RENDER")
            if self.ended >= 3 - len(self.steps) and not busy:
                self.steps.pop(0)()
        except Exception:  # a fault of the test itself ends it too
            finish([traceback.format_exc()])
        return 0.2


shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
bpy.app.timers.register(WindowRender().tick, first_interval=1.0)

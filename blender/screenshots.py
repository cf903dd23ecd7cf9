"""Pictures of the Korvo Filter Queue panel at Blender's default width, for the README (docs/).

  xvfb-run -s "-screen 0 1280x800x24" blender --factory-startup -noaudio --python blender/screenshots.py -- OUT

First the queue on a Cycles scene with the active filter's settings; then the same queue on Eevee with
Cryptomatte off (the warning and its fix) after a render that left a frame unfiltered.
"""
import os
import sys
import tempfile

import addon_utils
import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import scene as shot_scene  # noqa: E402

OUT = os.path.abspath(sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else os.path.join(ROOT, "docs"))


def properties_area():
    for area in bpy.context.window.screen.areas:
        if area.type == "PROPERTIES":
            return area
    raise RuntimeError("no Properties editor")


def prepare():
    scene = shot_scene.build(frames=1)
    addon_utils.enable("korvo_post", default_set=True, handle_error=None)
    from korvo_post import props
    bpy.context.preferences.addons["korvo_post"].preferences.flthost_command = os.path.join(ROOT, "bin", "flthost")
    found = props.LAYOUTS
    for key, fields in (("ambient", dict(applyTo=1005, objectId=shot_scene.SPHERE, tintSource=1010)),
                        ("outline", dict(objectId=shot_scene.CONE)), ("lossy", dict(spacing=6))):
        bpy.ops.korvo_post.add(plugin=found.by_key[key]["file"])
        scene.korvo_post.filters[-1].set_block(found.block(key, **fields))
    scene.korvo_post.active = 0
    area = properties_area()
    area.spaces.active.context = "OUTPUT"
    return scene


def shoot(name):
    area = properties_area()
    with bpy.context.temp_override(window=bpy.context.window, area=area):
        bpy.ops.screen.screenshot_area(filepath=os.path.join(OUT, name))
    print("screenshots: " + os.path.join(OUT, name))


def scroll_to_queue():
    """The queue sits below Blender's own Output panels: scrolled into view."""
    area = properties_area()
    region = [r for r in area.regions if r.type == "WINDOW"][0]
    with bpy.context.temp_override(window=bpy.context.window, area=area, region=region):
        for _ in range(40):
            bpy.ops.view2d.scroll_down(deltax=0, deltay=40)


def steps():
    scene = prepare()
    yield 0.5
    scroll_to_queue()
    yield 1.0
    shoot("blender-panel.png")
    # A failing frame and Eevee without Cryptomatte: the failure box and the pass warning.
    lossy = scene.korvo_post.filters[2]
    lossy.lossy_spacing = 0
    scene.render.filepath = os.path.join(tempfile.mkdtemp(prefix="korvo-shot-"), "frame_")
    bpy.ops.render.render(animation=True)
    from korvo_post import session
    session.state["ended"] = False  # the panel, not the report that opens at the end
    scene.render.engine = "BLENDER_EEVEE"
    scene.korvo_post.active = 2
    yield 0.5
    scroll_to_queue()
    yield 1.0
    shoot("blender-panel-failure.png")
    bpy.ops.wm.quit_blender()


def run():
    runner = steps()

    def tick():
        try:
            return next(runner)
        except StopIteration:
            return None
    bpy.app.timers.register(tick, first_interval=1.0)


run()

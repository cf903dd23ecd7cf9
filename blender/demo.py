"""make blender-demo: a short sequence of the small scene rendered through the add-on, with an outline
around the cone and a tint on the sphere, and a contact sheet of the frames before and after.

  blender -b --factory-startup -noaudio --python-exit-code 1 --python blender/demo.py -- OUT
"""
import os
import shutil
import subprocess
import sys

import addon_utils
import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scene as demo_scene  # noqa: E402

ROOT = os.path.dirname(HERE)
OUT = os.path.abspath(sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else os.path.join(ROOT, "out", "blender"))
FLTHOST = os.path.join(ROOT, "bin", "flthost")
PLUGINS = os.path.join(ROOT, "build", "bin")
FRAMES = 4


def channel(component):
    """An 8-bit colour component as the 16-bit channel a colour swatch stores."""
    return component * 256 + 255


def blocks():
    """The two blocks, from the layouts the build printed: the defaults with these fields."""
    from korvo_post import props
    found = props.LAYOUTS
    # Object Outline: the object-id channel, object 3 (the cone), a magenta line.
    outline = found.block("outline", channelMode=1002, objectId=demo_scene.CONE,
                          outlineColour=(channel(230), channel(0), channel(200), 65535))
    # Ambient Scene Tint: a chosen green added at brightness 0.5 on object 2, the sphere.
    ambient = found.block("ambient", tintSource=1010, blendMode=1011, brightness=0.5, objectId=demo_scene.SPHERE,
                          applyTo=1005, solidOpacity=0.8, tintColour=(channel(0), channel(255), channel(40), 65535))
    return (found.by_key["outline"]["file"], outline), (found.by_key["ambient"]["file"], ambient)


def main():
    frames = os.path.join(OUT, "frames")
    shutil.rmtree(frames, ignore_errors=True)
    scene = demo_scene.build(width=320, height=240, samples=16, frames=FRAMES)
    scene.render.filepath = os.path.join(frames, "rendered_")

    addon_utils.enable("korvo_post", default_set=True, handle_error=None)
    bpy.context.preferences.addons["korvo_post"].preferences.flthost_command = FLTHOST
    post = scene.korvo_post
    for plugin, block in blocks():
        bpy.ops.korvo_post.add(plugin=os.path.join(PLUGINS, plugin))
        post.filters[-1].set_block(block)
        bpy.ops.korvo_post.refresh()
    # The filtered frames beside the rendered ones, so the sheet can show both.
    post.output_path = os.path.join(frames, "filtered_####.png")
    bpy.ops.render.render(animation=True)

    import korvo_post.session
    if korvo_post.session.failures:
        sys.exit("blender-demo: " + korvo_post.session.summary())
    sheet = [FLTHOST, "sheet", "--out", os.path.join(OUT, "contact-sheet.png"), "--columns", str(FRAMES)]
    for kind in ("rendered", "filtered"):
        for frame in range(1, FRAMES + 1):
            sheet += ["--label", "frame %d %s" % (frame, kind), os.path.join(frames, "%s_%04d.png" % (kind, frame))]
    subprocess.run(sheet, check=True)
    print("blender-demo: %s and %s" % (os.path.relpath(frames, ROOT), os.path.relpath(os.path.join(OUT, "contact-sheet.png"), ROOT)))


main()

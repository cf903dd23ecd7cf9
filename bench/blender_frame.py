"""The add-on's time a frame beside flthost's own run of that frame, at 1080p (median of the frames).

  blender -b --factory-startup -noaudio --python bench/blender_frame.py -- OUT [FRAMES]

The add-on's time is everything it does after Blender wrote the frame (the passes saved for the ids, the
flthost run, the mark, the move over the frame); flthost's is one run of the same queue over the same
frame with the same ids, started by hand. Prints both, their ratio, and writes OUT/blender-frame.json.
"""
import json
import os
import statistics
import subprocess
import sys
import time

import addon_utils
import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "blender")]
import scene as bench_scene  # noqa: E402

ARGS = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
OUT = os.path.abspath(ARGS[0] if ARGS else os.path.join(ROOT, "build", "blender-bench"))
FRAMES = int(ARGS[1]) if len(ARGS) > 1 else 5
FLTHOST = os.path.join(ROOT, "bin", "flthost")


def main():
    os.makedirs(OUT, exist_ok=True)
    scene = bench_scene.build(width=1920, height=1080, samples=1, frames=FRAMES)
    addon_utils.enable("korvo_post", default_set=True, handle_error=None)
    bpy.context.preferences.addons["korvo_post"].preferences.flthost_command = FLTHOST
    from korvo_post import post, props
    found = props.LAYOUTS
    queue = (("outline", dict(objectId=bench_scene.SPHERE)), ("lossy", dict(spacing=6)))
    for key, fields in queue:
        bpy.ops.korvo_post.add(plugin=found.by_key[key]["file"])
        scene.korvo_post.filters[-1].set_block(found.block(key, **fields))

    # The frames as Blender writes them and their ids, without the add-on, for flthost by hand.
    scene.korvo_post.enabled = False
    settings = scene.render.image_settings
    settings.file_format, settings.color_depth, settings.exr_codec = "OPEN_EXR_MULTILAYER", "32", "NONE"
    scene.render.filepath = os.path.join(OUT, "ids_")
    bpy.ops.render.render(animation=True)
    settings.file_format, settings.color_mode, settings.color_depth = "PNG", "RGBA", "8"
    scene.render.filepath = os.path.join(OUT, "plain_")
    bpy.ops.render.render(animation=True)

    addon = []
    original = post.filter_frame

    def timed(*args):
        started = time.perf_counter()
        original(*args)
        addon.append(time.perf_counter() - started)
    post.filter_frame = timed
    scene.korvo_post.enabled = True
    scene.render.filepath = os.path.join(OUT, "addon_")
    try:
        bpy.ops.render.render(animation=True)
    finally:
        post.filter_frame = original

    blocks = []
    for i, (key, fields) in enumerate(queue):
        path = os.path.join(OUT, "bench-%d.settings" % i)
        with open(path, "wb") as f:
            f.write(found.block(key, **fields))
        blocks += (["--then"] if i else []) + [os.path.join(props.flthost.plugin_folder(FLTHOST),
                                                           found.by_key[key]["file"]), "--settings", path]
    by_hand = []
    for frame in range(1, FRAMES + 1):
        argv = [FLTHOST, "run"] + blocks + ["--in", os.path.join(OUT, "plain_%04d.png" % frame), "--out",
                                            os.path.join(OUT, "hand_%04d.png" % frame), "--object-ids",
                                            os.path.join(OUT, "ids_%04d.exr" % frame), "--quiet"]
        started = time.perf_counter()
        subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        by_hand.append(time.perf_counter() - started)

    result = {"frames": FRAMES, "size": "1920x1080", "addon_s": statistics.median(addon),
              "flthost_s": statistics.median(by_hand), "addon_all_s": addon, "flthost_all_s": by_hand}
    result["ratio"] = result["addon_s"] / result["flthost_s"]
    with open(os.path.join(OUT, "blender-frame.json"), "w") as f:
        json.dump(result, f, indent=1)
    print("blender-bench: 1080p, median of %d frames: add-on %.3f s a frame, flthost by hand %.3f s, ratio %.2f"
          % (FRAMES, result["addon_s"], result["flthost_s"], result["ratio"]))


main()

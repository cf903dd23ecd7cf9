"""Renders the bench's real frame in Blender, once: the small scene of blender/scene.py at WIDTH x HEIGHT
with Cycles on the CPU, few samples and no denoising (a render's grain, which deflates as renders do).

  blender -b --factory-startup -noaudio --python e2e_render.py -- FOLDER NAME WIDTH HEIGHT SAMPLES

Writes FOLDER/NAME.exr (one layer of half ZIP channels: Combined RGBA, IndexOB, IndexMA, the way
Blender writes a multilayer file) and FOLDER/NAME.png (16-bit RGBA, the display-referred frame)."""

import os
import sys

import bpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "blender"))
import scene as bench_scene  # noqa: E402


def main():
    folder, name, width, height, samples = sys.argv[sys.argv.index("--") + 1:]
    scene = bench_scene.build(width=int(width), height=int(height), samples=int(samples), frames=1)
    scene.frame_set(1)
    settings = scene.render.image_settings
    settings.file_format = "OPEN_EXR_MULTILAYER"
    settings.color_depth = "16"
    settings.exr_codec = "ZIP"
    scene.render.filepath = os.path.join(folder, name + ".exr")
    scene.render.use_file_extension = False
    bpy.ops.render.render(write_still=True)
    settings.file_format = "PNG"
    settings.color_mode = "RGBA"
    settings.color_depth = "16"
    bpy.data.images["Render Result"].save_render(os.path.join(folder, name + ".png"), scene=scene)


main()

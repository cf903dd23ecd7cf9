"""A small animated scene with object and material indices, built in Python for the tests and the demo.

Object pass indices: cube 1, sphere 2, cone 3, floor 4; material indices: red 1, blue 2, gold 3, grey 4.
The sphere rolls from left to right, so every frame has ids of its own.
"""
import math

import bpy

CUBE, SPHERE, CONE, FLOOR = 1, 2, 3, 4


def material(name, colour, index):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    mat.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = colour + (1.0,)
    mat.pass_index = index
    return mat


def add(kind, name, location, pass_index, mat, **options):
    getattr(bpy.ops.mesh, "primitive_%s_add" % kind)(location=location, **options)
    obj = bpy.context.object
    obj.name = name
    obj.pass_index = pass_index
    obj.data.materials.append(mat)
    if kind != "cube":
        bpy.ops.object.shade_smooth()
    return obj


def build(width=64, height=48, samples=2, frames=2, transparent=False):
    """Empties the current scene and builds the small scene in it; returns the scene."""
    scene = bpy.context.scene
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj)
    add("plane", "Floor", (0, 0, 0), FLOOR, material("Grey", (0.5, 0.5, 0.5), 4), size=14)
    add("cube", "Cube", (-2.2, 0.6, 1.0), CUBE, material("Red", (0.8, 0.1, 0.08), 1))
    sphere = add("uv_sphere", "Sphere", (-0.6, -1.6, 0.8), SPHERE, material("Blue", (0.1, 0.25, 0.8), 2), radius=0.8, segments=48, ring_count=24)
    add("cone", "Cone", (2.2, 0.8, 1.0), CONE, material("Gold", (0.85, 0.6, 0.1), 3), radius1=1.0, depth=2.0,
        vertices=48)
    scene.frame_start, scene.frame_end = 1, frames
    sphere.location.x = -1.6
    sphere.keyframe_insert("location", frame=1)
    sphere.location.x = 1.2
    sphere.keyframe_insert("location", frame=max(frames, 2))

    bpy.ops.object.camera_add(location=(0, -9.5, 5.0), rotation=(math.radians(62), 0, 0))
    scene.camera = bpy.context.object
    bpy.ops.object.light_add(type="SUN", rotation=(math.radians(40), math.radians(20), math.radians(30)))
    bpy.context.object.data.energy = 4.0
    world = scene.world or bpy.data.worlds.new("World")
    scene.world = world
    world.color = (0.05, 0.06, 0.08)

    render = scene.render
    render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = samples
    scene.cycles.use_denoising = False
    render.resolution_x, render.resolution_y, render.resolution_percentage = width, height, 100
    render.film_transparent = transparent
    scene.view_settings.view_transform = "Standard"
    render.image_settings.file_format = "PNG"
    render.image_settings.color_mode = "RGBA"
    layer = scene.view_layers[0]
    layer.use_pass_object_index = True
    layer.use_pass_material_index = True
    return scene

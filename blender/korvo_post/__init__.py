"""Korvo post filters: a queue of the Korvo filter plug-ins run over every frame Blender writes."""

bl_info = {
    "name": "Korvo post filters",
    "author": "Korvo filter suite",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "Properties > Output > Post Filters",
    "description": "Runs a queue of .flt filter plug-ins (through flthost) over every rendered frame, "
                   "with the frame's object and material index passes",
    "category": "Render",
}

if "props" in locals():
    import importlib
    for module in (flthost, props, post, ops, ui):  # noqa: F821 (a reload inside Blender)
        importlib.reload(module)
else:
    from . import flthost, props, post, ops, ui

modules = (props, post, ops, ui)


def register():
    for module in modules:
        module.register()


def unregister():
    for module in reversed(modules):
        module.unregister()

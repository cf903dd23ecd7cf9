"""Korvo post filters: a queue of the Korvo filter plug-ins run over every frame Blender writes."""

bl_info = {
    "name": "Korvo post filters",
    "author": "Korvo filter suite",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "Properties > Output > Korvo Filter Queue",
    "description": "Runs a queue of .flt filter plug-ins (through flthost) over every rendered frame, "
                   "with the frame's object and material ids (Index passes or Cryptomatte)",
    "category": "Render",
}

if "props" in locals():
    import importlib
    for module in (flthost, layouts, exr, marks, crypto, props, session, passes, post, ops, ui):  # noqa: F821
        importlib.reload(module)
else:
    from . import flthost, layouts, exr, marks, crypto, props, session, passes, post, ops, ui

modules = (props, post, ops, ui)


def register():
    for module in modules:
        module.register()
    # Wine sets up its prefix and services on the first run: done now, in the background, not on
    # the first click.
    flthost.probe(props.command())


def unregister():
    for module in reversed(modules):
        module.unregister()

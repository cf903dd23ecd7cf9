"""Settings blocks for the add-on's tests, built from the layouts the build printed (korvo-layouts.json
beside the plug-ins): block("outline", objectId=2, outlineColour=(...)) is the defaults with those fields."""
import os
import runpy
import types

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PLUGINS = os.environ.get("KORVO_PLUGINS", os.path.join(ROOT, "build", "bin"))

# The add-on's reader alone: its package would import bpy.
layouts = types.SimpleNamespace(**runpy.run_path(os.path.join(ROOT, "blender", "korvo_post", "layouts.py")))
LAYOUTS = layouts.load(PLUGINS)
assert LAYOUTS is not None, "no korvo-layouts.json in %s: build first" % PLUGINS
BY_KEY = {p["key"]: p for p in LAYOUTS.plugins}


def plugin(key):
    return os.path.join(PLUGINS, BY_KEY[key]["file"])


def block(key, magic=None, **fields):
    return LAYOUTS.block(key, magic, **fields)

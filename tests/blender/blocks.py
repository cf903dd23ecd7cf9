"""Settings blocks for the add-on's tests, built from the layouts the build printed (korvo-layouts.json
beside the plug-ins): block("outline", objectId=2, outlineColour=(...)) is the defaults with those fields."""
import importlib.util
import os

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PLUGINS = os.environ.get("KORVO_PLUGINS", os.path.join(ROOT, "build", "bin"))

_spec = importlib.util.spec_from_file_location("korvo_layouts", os.path.join(ROOT, "blender", "korvo_post",
                                                                            "layouts.py"))
layouts = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layouts)
LAYOUTS = layouts.load(PLUGINS)
assert LAYOUTS is not None, "no korvo-layouts.json in %s: build first" % PLUGINS
BY_KEY = {p["key"]: p for p in LAYOUTS.plugins}


def plugin(key):
    return os.path.join(PLUGINS, BY_KEY[key]["file"])


def block(key, magic=None, **fields):
    return LAYOUTS.block(key, magic, **fields)

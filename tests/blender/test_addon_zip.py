"""The add-on's zips installed as a user installs them (Preferences > Add-ons > Install), into a scripts
folder of the test's own (BLENDER_USER_SCRIPTS).

Run by CTest as
  blender -b --factory-startup -noaudio --python-exit-code 1 --python test_addon_zip.py -- WORKDIR
with KORVO_PLUGINS naming the build's binaries; the zips are made from them by scripts/blender-addon.
"""
import os
import subprocess
import sys
import unittest
import zipfile

import addon_utils
import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blocks  # noqa: E402

ROOT = blocks.ROOT
BINARIES = blocks.PLUGINS
WORK = os.path.abspath(sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else "blender-zip-test")
PLUGINS = [p["file"] for p in blocks.LAYOUTS.plugins]
LAYOUTS = "korvo-layouts.json"


class AddonZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([os.path.join(ROOT, "scripts", "blender-addon"), BINARIES, WORK], check=True)
        cls.linux = os.path.join(WORK, "korvo_post.zip")
        cls.windows = os.path.join(WORK, "korvo_post-windows.zip")

    def test_the_zips_hold_the_add_on_and_the_windows_one_the_binaries(self):
        sources = sorted("korvo_post/" + n for n in os.listdir(os.path.join(ROOT, "blender", "korvo_post"))
                         if n.endswith(".py"))
        # No test plug-in: only the four the layouts name.
        binaries = ["flthost.exe", "flt.dll", "bmm.dll", "core.dll"] + PLUGINS + [LAYOUTS]
        with zipfile.ZipFile(self.linux) as archive:
            self.assertEqual(sorted(archive.namelist()), sorted(sources + ["korvo_post/" + LAYOUTS]))
        with zipfile.ZipFile(self.windows) as archive:
            self.assertEqual(sorted(archive.namelist()), sorted(sources + ["korvo_post/flthost/" + n for n in binaries]
                                                                + ["korvo_post/README.txt"]))
            self.assertIn("--addons korvo_post", archive.read("korvo_post/README.txt").decode())
            for name in binaries:
                with open(os.path.join(BINARIES, name), "rb") as built:
                    self.assertEqual(archive.read("korvo_post/flthost/" + name), built.read(), name)

    def test_the_windows_zip_installs_and_finds_its_flthost_and_plug_ins(self):
        self.assertEqual(bpy.ops.preferences.addon_install(filepath=self.windows, overwrite=True), {"FINISHED"})
        installed = os.path.join(bpy.utils.user_resource("SCRIPTS", path="addons"), "korvo_post")
        self.assertTrue(installed.startswith(WORK), installed)
        addon_utils.enable("korvo_post", default_set=True, handle_error=None)
        try:
            import korvo_post
            self.assertEqual(os.path.dirname(korvo_post.__file__), installed)
            self.assertTrue(hasattr(bpy.types.Scene, "korvo_post"))
            self.assertIn("KORVO_PT_post_filters", dir(bpy.types))
            command = korvo_post.props.command()
            self.assertEqual(command, os.path.join(installed, "flthost", "flthost.exe"))
            folder = korvo_post.flthost.plugin_folder(command)
            self.assertEqual(korvo_post.flthost.plugins_in(folder), sorted(PLUGINS))
            # The layouts come with it: the settings are properties on a machine without the build.
            self.assertEqual(sorted(p["file"] for p in korvo_post.props.LAYOUTS.plugins), sorted(PLUGINS))
        finally:
            addon_utils.disable("korvo_post", default_set=True, handle_error=None)
        self.assertFalse(hasattr(bpy.types.Scene, "korvo_post"))


def main():
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(AddonZipTest)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.stdout.flush()
    if not result.wasSuccessful():
        raise SystemExit(1)


main()

"""The Blender add-on in a headless Blender: every frame it filters must equal flthost run by hand over
the same frame rendered without it.

Run by CTest as
  blender -b --factory-startup -noaudio --python-exit-code 1 --python test_korvo_post.py -- WORKDIR
with FLTHOST_EXE naming the build's flthost.exe and KORVO_PLUGINS the folder of its plug-ins.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import addon_utils
import bpy

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "blender"))
import scene as test_scene  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blocks  # noqa: E402

FLTHOST = os.path.join(ROOT, "bin", "flthost")
CONFIGURE_STAND_IN = os.path.join(ROOT, "tests", "blender", "configure_stand_in")
RUN_STAND_IN = os.path.join(ROOT, "tests", "blender", "run_stand_in")
PLUGINS = blocks.PLUGINS
OUTLINE = blocks.plugin("outline")
LOSSY = blocks.plugin("lossy")
WORK = os.path.abspath(sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else "blender-test")

# Outline: object-id channel around the sphere, in opaque green. A block of another magic number is
# refused by LoadSettings.
GREEN = (0x00FF, 0xFFFF, 0x00FF, 0xFFFF)
OUTLINE_SPHERE = blocks.block("outline", channelMode=1002, objectId=test_scene.SPHERE, outlineColour=GREEN)
OUTLINE_MATERIAL = blocks.block("outline", channelMode=1003, materialId=2, outlineColour=(0xFFFF, 0, 0, 0xFFFF))
REFUSED = blocks.block("outline", magic=832, channelMode=1002, objectId=test_scene.SPHERE, outlineColour=GREEN)
# Lossy: every 5th row, in opaque red. A spacing of 0 is loaded but makes the filter report failure.
LOSSY_ROWS = blocks.block("lossy", spacing=5, axis=1009, fillColour=(0xFFFF, 0x2020, 0x2020, 0xFFFF))
LOSSY_FAILING = blocks.block("lossy", spacing=0, axis=1009, fillColour=(0xFFFF, 0x2020, 0x2020, 0xFFFF))

FRAMES = (1, 2)


def flthost(*args):
    # stderr to a file: a pipe would be held open by the Wine desktop process this run may start.
    with tempfile.TemporaryFile(mode="w+") as errors:
        done = subprocess.run([FLTHOST] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=errors)
        if done.returncode != 0:
            errors.seek(0)
            raise AssertionError("flthost %s: %s" % (" ".join(args), errors.read().strip()))


def settings_file(name, block):
    path = os.path.join(WORK, name + ".settings")
    with open(path, "wb") as f:
        f.write(block)
    return path


def queued_run(frame, out, ids=None, *extra):
    """flthost run of Outline then Lossy over one frame, as one queue; the ids from ids, else the frame's own."""
    outline, lossy = settings_file("outline", OUTLINE_SPHERE), settings_file("lossy", LOSSY_ROWS)
    flthost("run", OUTLINE, "--settings", outline, "--then", LOSSY, "--settings", lossy, "--in", frame, "--out", out,
            "--quiet", *(["--object-ids", ids] if ids else []), *extra)
    return out


def exr_pixel_types(path):
    """The pixel types of an EXR file's channels: {"R": "half", ...}."""
    import korvo_post.exr
    with open(path, "rb") as f:
        attributes = korvo_post.exr.header(f.read())[0]
    return {name: ("uint", "half", "float")[kind] for name, kind in korvo_post.exr.channels(attributes)}


def pixels(path):
    """The decoded samples of an image file, as Blender reads them without colour management; of a
    multi-layer EXR, its Combined layer (Blender loads no pixels of a multi-layer file)."""
    combined = [c for c in exr_pixel_types(path) if ".Combined." in c] if path.endswith(".exr") else []
    if combined:
        plain = path + ".combined.exr"
        order = {c[-1]: c for c in combined}
        subprocess.run(["oiiotool", path, "--ch", ",".join("%s=%s" % (k, order[k]) for k in "RGBA" if k in order),
                        "-o", plain], check=True, capture_output=True)
        try:
            return pixels(plain)
        finally:
            os.remove(plain)
    image = bpy.data.images.load(path, check_existing=False)
    try:
        image.colorspace_settings.name = "Non-Color"
        return tuple(image.size), list(image.pixels)
    finally:
        bpy.data.images.remove(image)


def image_pixels(image):
    image.colorspace_settings.name = "Non-Color"
    return tuple(image.size), list(image.pixels)


def render_animation(scene, path, file_format, exr_depth="32"):
    settings = scene.render.image_settings
    settings.file_format = file_format
    if file_format.startswith("OPEN_EXR"):
        settings.color_depth = exr_depth
    else:
        settings.color_mode = "RGBA"
        settings.color_depth = "8"
    scene.render.filepath = path
    bpy.ops.render.render(animation=True)
    return [scene.render.frame_path(frame=f) for f in FRAMES]


def use_queue(scene, *blocks):
    """The scene's queue: Outline then Lossy, with these blocks, as the panel's Add leaves them."""
    post = scene.korvo_post
    post.filters.clear()
    post.output_path = ""
    post.enabled = True
    for (plugin, name, channels), block in zip(((OUTLINE, "Object Outline", 4), (LOSSY, "Lossy Compressor", 0)),
                                               blocks):
        entry = post.filters.add()
        entry.plugin, entry.name, entry.channels = plugin, name, channels
        entry.set_block(block)


def add_through_panel(scene, *blocks):
    """As use_queue, through the panel's buttons: flthost gives the names and the id channels."""
    use_queue(scene)
    post = scene.korvo_post
    for plugin, block in zip((OUTLINE, LOSSY), blocks):
        assert bpy.ops.korvo_post.add(plugin=plugin) == {"FINISHED"}
        post.filters[-1].set_block(block)
        assert bpy.ops.korvo_post.refresh() == {"FINISHED"}


@contextlib.contextmanager
def watched_flthost():
    """The add-on runs flthost through run_stand_in meanwhile; yields the file of the commands it ran."""
    calls = os.path.join(WORK, "calls.txt")
    if os.path.exists(calls):
        os.remove(calls)
    prefs = bpy.context.preferences.addons["korvo_post"].preferences
    prefs.flthost_command = RUN_STAND_IN
    os.environ["KORVO_TEST_CALLS"] = calls
    try:
        yield calls
    finally:
        prefs.flthost_command = FLTHOST
        for name in ("KORVO_TEST_CALLS", "KORVO_TEST_ABORT_AFTER"):
            os.environ.pop(name, None)


def run_calls(calls):
    """The flthost run commands recorded by run_stand_in, each as its list of arguments."""
    with open(calls) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.startswith("run\t")]


def add_on_registered():
    return hasattr(bpy.types.Scene, "korvo_post") and hasattr(bpy.types, "KORVO_PT_post_filters")


class KorvoPostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        scene = test_scene.build(frames=len(FRAMES))
        # The baseline: the same frames without the add-on, filtered by hand.
        cls.base_png = render_animation(scene, os.path.join(WORK, "base", "png_"), "PNG")
        cls.base_exr = render_animation(scene, os.path.join(WORK, "base", "exr_"), "OPEN_EXR_MULTILAYER")
        cls.expected_png = [queued_run(png, os.path.join(WORK, "base", "expected_%d.png" % i), exr)
                            for i, (png, exr) in enumerate(zip(cls.base_png, cls.base_exr))]
        cls.expected_exr = [queued_run(exr, os.path.join(WORK, "base", "expected_%d.exr" % i))
                            for i, exr in enumerate(cls.base_exr)]

        sys.path.insert(0, os.path.join(ROOT, "blender"))
        addon_utils.enable("korvo_post", default_set=True, handle_error=None)
        assert add_on_registered(), "the add-on did not register"
        bpy.context.preferences.addons["korvo_post"].preferences.flthost_command = FLTHOST

    def setUp(self):
        import korvo_post.session
        self.session = korvo_post.session
        self.session.clear()
        self.scene = bpy.context.scene

    @property
    def reports(self):
        return [(f.frame, f.name, f.text) for f in self.session.failures]

    def assertSamePixels(self, path, expected):
        got, want = pixels(path), pixels(expected)
        if not path.endswith(".exr"):
            self.assertEqual(got, want, "%s differs from %s" % (path, expected))
            return
        # Cycles renders a frame again with float noise in the last bits, which EXR files now keep.
        self.assertEqual(got[0], want[0], "%s differs from %s in size" % (path, expected))
        worst = max((abs(a - b) for a, b in zip(got[1], want[1])), default=0.0)
        self.assertTrue(len(got[1]) == len(want[1]) and worst <= 1e-4,
                        "%s differs from %s by %g" % (path, expected, worst))

    def test_the_queued_run_equals_one_run_per_filter(self):
        """The baseline is one queued run; the same filters one run each, through a 16-bit PNG or a
        float EXR between them, give the same frame."""
        outline, lossy = settings_file("outline", OUTLINE_SPHERE), settings_file("lossy", LOSSY_ROWS)
        for frame, ids, queued in ((self.base_png[0], ["--object-ids", self.base_exr[0]], self.expected_png[0]),
                                   (self.base_exr[0], [], self.expected_exr[0])):
            extension = os.path.splitext(queued)[1]
            with self.subTest(extension):
                step = os.path.join(WORK, "base", "outlined" + extension)
                single = os.path.join(WORK, "base", "one_run_each" + extension)
                flthost("run", OUTLINE, "--in", frame, *ids, "--out", step, "--settings", outline, "--quiet")
                flthost("run", LOSSY, "--in", step, "--out", single, "--settings", lossy, "--quiet")
                self.assertSamePixels(queued, single)

    def test_every_frame_written_is_filtered_as_flthost_filters_it(self):
        """PNG frames get their ids from the passes the add-on saves; multi-layer EXR frames from themselves."""
        use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
        for name, file_format, expected, unfiltered in (
                ("png_", "PNG", self.expected_png, self.base_png),
                ("exr_", "OPEN_EXR_MULTILAYER", self.expected_exr, self.base_exr)):
            with self.subTest(file_format), watched_flthost() as calls:
                frames = render_animation(self.scene, os.path.join(WORK, "addon", name), file_format)
                self.assertEqual(self.reports, [])
                # One run a frame: the frame decoded and encoded once, through both filters.
                runs = run_calls(calls)
                self.assertEqual([(r.count("--then"), r[r.index("--in") + 1]) for r in runs], [(1, f) for f in frames])
                for frame, want, before in zip(frames, expected, unfiltered):
                    self.assertSamePixels(frame, want)
                    self.assertNotEqual(pixels(frame), pixels(before), "the queue changed nothing")
                # The sphere moved, so its outline did: each frame had ids of its own.
                self.assertNotEqual(pixels(frames[0]), pixels(frames[1]))
                leftovers = [n for n in os.listdir(os.path.dirname(frames[0])) if "korvo" in n]
                self.assertEqual(leftovers, [])

    def test_a_half_float_exr_frame_stays_half_float(self):
        use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
        for file_format in ("OPEN_EXR", "OPEN_EXR_MULTILAYER"):
            with self.subTest(file_format):
                path = os.path.join(WORK, "half", file_format.lower() + "_")
                self.scene.korvo_post.enabled = False
                base = render_animation(self.scene, path + "base_", file_format, "16")
                self.scene.korvo_post.enabled = True
                frames = render_animation(self.scene, path, file_format, "16")
                self.assertEqual(self.reports, [])
                for frame, before, ids in zip(frames, base, self.base_exr):
                    # The colour in half; every other pass as Blender wrote it.
                    types, was = exr_pixel_types(frame), exr_pixel_types(before)
                    colour = [c for c in types if c in "RGBA" or ".Combined." in c]
                    self.assertEqual({types[c] for c in colour}, {"half"}, frame)
                    self.assertEqual({c: t for c, t in types.items() if c not in colour},
                                     {c: t for c, t in was.items() if c not in colour}, frame)
                    want = queued_run(before, frame + ".expected.exr", ids)
                    self.assertSamePixels(frame, want)

    def test_a_second_output_path_keeps_the_frames(self):
        use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
        self.scene.korvo_post.output_path = os.path.join(WORK, "second", "filtered_###")
        frames = render_animation(self.scene, os.path.join(WORK, "kept", "png_"), "PNG")
        self.assertEqual(self.reports, [])
        for frame_number, frame, want, before in zip(FRAMES, frames, self.expected_png, self.base_png):
            self.assertSamePixels(frame, before)
            self.assertSamePixels(os.path.join(WORK, "second", "filtered_%03d.png" % frame_number), want)

    def test_a_refused_block_is_reported_and_the_frame_left_unfiltered(self):
        add_through_panel(self.scene, REFUSED, LOSSY_ROWS)
        self.assertIn("not a settings block", self.scene.korvo_post.filters[0].problem)
        frames = render_animation(self.scene, os.path.join(WORK, "refused", "png_"), "PNG")
        self.assertEqual([(frame, name) for frame, name, _ in self.reports],
                         [(f, "Object Outline") for f in FRAMES])
        self.assertIn("not a settings block of Object Outline", self.reports[0][2])
        for frame, before in zip(frames, self.base_png):
            self.assertSamePixels(frame, before)

    def test_a_failing_second_filter_leaves_the_frame_unfiltered(self):
        """The first filter succeeds; what it wrote must not reach the frame when the second fails."""
        missing = os.path.join(WORK, "no-such.flt")
        for case, change, text in (
                ("not hexadecimal", lambda entry: setattr(entry, "settings", "zz"), "not hexadecimal text"),
                ("short block", lambda entry: entry.set_block(LOSSY_ROWS[:-1]), "holds 19 bytes"),
                ("no plug-in", lambda entry: setattr(entry, "plugin", missing), missing),
                ("failing filter", lambda entry: entry.set_block(LOSSY_FAILING), "reported failure"),
                ("disabled first filter", lambda entry: (entry.set_block(LOSSY_FAILING),
                                                         setattr(self.scene.korvo_post.filters[0], "enabled", False)),
                 "reported failure")):
            with self.subTest(case):
                use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
                change(self.scene.korvo_post.filters[1])
                self.session.clear()
                frames = render_animation(self.scene, os.path.join(WORK, "failing", case.replace(" ", "_") + "_"),
                                          "PNG")
                self.assertEqual([(frame, name) for frame, name, _ in self.reports],
                                 [(f, "Lossy Compressor") for f in FRAMES])
                self.assertIn(text, self.reports[0][2])
                for frame, before in zip(frames, self.base_png):
                    self.assertSamePixels(frame, before)

    def test_an_abort_names_the_filter_that_was_running(self):
        """flthost names no filter when it is aborted; the add-on finds the running one in the message log."""
        import korvo_post.flthost
        log = os.path.join(WORK, "abort.log")
        flthost("run", OUTLINE, "--settings", settings_file("outline", OUTLINE_SPHERE), "--then", LOSSY, "--settings",
                settings_file("lossy", LOSSY_ROWS), "--in", self.base_exr[0], "--out", os.path.join(WORK, "abort.png"),
                "--log-messages", log, "--quiet")
        with open(log) as f:
            lines = f.read().splitlines()
        second = lines.index("filter 2 Lossy Compressor")
        self.assertIn("abort", lines[second:])
        # The number of the abort query answered with an abort: the first of each filter.
        queries = {"Object Outline": 1, "Lossy Compressor": lines[:second].count("abort") + 1}
        with watched_flthost():
            for name, last in queries.items():
                with self.subTest(name):
                    use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
                    os.environ["KORVO_TEST_ABORT_AFTER"] = str(last)
                    self.session.clear()
                    frames = render_animation(self.scene, os.path.join(WORK, "abort", "exr_"), "OPEN_EXR_MULTILAYER")
                    self.assertEqual([(frame, name) for frame, name, _ in self.reports], [(f, name) for f in FRAMES])
                    self.assertIn("aborted", self.reports[0][2])
                    for frame, before in zip(frames, self.base_exr):
                        self.assertSamePixels(frame, before)
        # A fault of no filter's (a frame flthost cannot read) names the queue.
        with open(self.base_png[0], "rb") as f:
            png = f.read()
        damaged = os.path.join(WORK, "damaged.png")
        with open(damaged, "wb") as f:
            f.write(png[:len(png) // 2])
        steps = [korvo_post.flthost.Step("Object Outline", OUTLINE, settings_file("outline", OUTLINE_SPHERE), 4),
                 korvo_post.flthost.Step("Lossy Compressor", LOSSY, settings_file("lossy", LOSSY_ROWS), 0)]
        failure = korvo_post.flthost.run_queue(FLTHOST, steps, damaged, os.path.join(WORK, "damaged_out.png"),
                                               (self.base_exr[0], None))
        self.assertIsNone(failure.step)
        self.assertIn(damaged, failure.text)

    def test_a_still_written_from_python_is_filtered(self):
        use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
        self.scene.render.image_settings.file_format = "PNG"
        self.scene.render.image_settings.color_depth = "8"
        self.scene.frame_set(FRAMES[0])
        self.scene.render.filepath = os.path.join(WORK, "still", "still")
        bpy.ops.render.render(write_still=True)
        self.assertEqual(self.reports, [])
        self.assertSamePixels(os.path.join(WORK, "still", "still.png"), self.expected_png[0])

    def test_apply_to_render_result(self):
        """F12 writes no file: the button filters the Render Result into an image of its own."""
        use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
        self.scene.render.image_settings.file_format = "PNG"
        self.scene.render.image_settings.color_depth = "8"
        self.scene.frame_set(FRAMES[0])
        bpy.ops.render.render()
        self.assertEqual(bpy.ops.korvo_post.apply_render_result(), {"FINISHED"})
        result = bpy.data.images["Korvo post result"]
        self.assertEqual(image_pixels(result), pixels(self.expected_png[0]))

    def test_the_ids_a_filter_asks_for_and_the_passes_it_needs(self):
        add_through_panel(self.scene, OUTLINE_MATERIAL, LOSSY_ROWS)
        outline, lossy = self.scene.korvo_post.filters
        self.assertEqual((outline.name, lossy.name), ("Object Outline", "Lossy Compressor"))
        self.assertEqual((outline.channels, lossy.channels), (2, 0))
        outline.set_block(OUTLINE_SPHERE)
        self.scene.korvo_post.active = 0
        bpy.ops.korvo_post.refresh()
        self.assertEqual(outline.channels, 4)
        layer = bpy.context.view_layer
        layer.use_pass_object_index = layer.use_pass_material_index = False
        try:
            frames = render_animation(self.scene, os.path.join(WORK, "nopass", "png_"), "PNG")
            self.assertEqual(len(self.reports), len(FRAMES))
            self.assertIn("Object Index pass", self.reports[0][2])
            # The frame stays as written, and nothing of a run is left beside it.
            self.assertEqual([n for n in os.listdir(os.path.dirname(frames[0])) if "korvo" in n], [])
            self.assertSamePixels(frames[0], self.base_png[0])
            bpy.ops.korvo_post.enable_passes()
            self.assertEqual((layer.use_pass_object_index, layer.use_pass_material_index), (True, False))
        finally:
            layer.use_pass_object_index = layer.use_pass_material_index = True

    def test_configure_keeps_the_block_the_dialog_saved(self):
        """The dialog starts from the stored block (or the defaults when it is unreadable); OK keeps the
        block it saved byte for byte, Cancel the old one."""
        import korvo_post.flthost
        import korvo_post.ops
        seen = os.path.join(WORK, "seen.settings")
        os.environ["KORVO_TEST_SEEN"] = seen
        columns = blocks.block("lossy", spacing=3, axis=1010, fillColour=(0, 0xFFFF, 0, 0xFFFF))
        for case, stored, answer, given, kept in (
                ("OK", LOSSY_ROWS.hex(), columns, LOSSY_ROWS, columns),
                ("Cancel", LOSSY_ROWS.hex(), None, LOSSY_ROWS, LOSSY_ROWS),
                ("unreadable block", "zz", columns, b"", columns)):
            with self.subTest(case):
                use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
                entry = self.scene.korvo_post.filters[1]
                entry.settings = stored
                os.environ["KORVO_TEST_BLOCK"] = answer.hex() if answer else ""
                try:
                    block = entry.block()
                except ValueError:
                    block = None
                dialog = korvo_post.flthost.Configure(CONFIGURE_STAND_IN, LOSSY, block)
                while not dialog.done():
                    time.sleep(0.02)
                changed = korvo_post.ops.take_dialog_result(bpy.context, dialog, 1, LOSSY)
                self.assertEqual(changed, answer is not None)
                with open(seen, "rb") as f:
                    self.assertEqual(f.read(), given)
                self.assertEqual(entry.block(), kept)
                self.assertEqual(entry.problem, "")
        # A queue changed while the dialog was open keeps what it has.
        use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
        os.environ["KORVO_TEST_BLOCK"] = columns.hex()
        dialog = korvo_post.flthost.Configure(CONFIGURE_STAND_IN, LOSSY, LOSSY_ROWS)
        self.scene.korvo_post.filters.move(0, 1)
        while not dialog.done():
            time.sleep(0.02)
        with self.assertRaises(korvo_post.flthost.FlthostError):
            korvo_post.ops.take_dialog_result(bpy.context, dialog, 1, LOSSY)
        self.assertEqual([f.block() for f in self.scene.korvo_post.filters], [LOSSY_ROWS, OUTLINE_SPHERE])

    def test_blocks_survive_saving_and_reopening(self):
        use_queue(self.scene, OUTLINE_SPHERE, LOSSY_ROWS)
        # Every byte value, and a block of another size: the add-on keeps whatever bytes it is given.
        odd = bytes(range(256)) + b"\0"
        self.scene.korvo_post.filters[1].set_block(odd)
        self.scene.korvo_post.filters.move(0, 1)
        path = os.path.join(WORK, "saved.blend")
        bpy.ops.wm.save_as_mainfile(filepath=path)
        bpy.ops.wm.open_mainfile(filepath=path)
        filters = bpy.context.scene.korvo_post.filters
        self.assertEqual([f.name for f in filters], ["Lossy Compressor", "Object Outline"])
        self.assertEqual([f.block() for f in filters], [odd, OUTLINE_SPHERE])
        # The handler outlives the file change.
        import korvo_post.post
        self.assertIn(korvo_post.post.on_render_write, bpy.app.handlers.render_write)

    def test_unregisters_and_registers_cleanly(self):
        import korvo_post.post
        import korvo_post.session
        handlers = len(bpy.app.handlers.render_write)
        addon_utils.disable("korvo_post", default_set=True, handle_error=None)
        self.assertFalse(add_on_registered())
        self.assertEqual(len(bpy.app.handlers.render_write), handlers - 1)
        self.assertFalse(bpy.app.timers.is_registered(korvo_post.session.service))
        addon_utils.enable("korvo_post", default_set=True, handle_error=None)
        self.assertTrue(add_on_registered())
        self.assertEqual(len(bpy.app.handlers.render_write), handlers)
        bpy.context.preferences.addons["korvo_post"].preferences.flthost_command = FLTHOST


def main():
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(KorvoPostTest)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.stdout.flush()
    if not result.wasSuccessful():
        raise SystemExit(1)


main()

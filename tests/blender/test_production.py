"""The add-on as a production tool, in a headless Blender: settings as properties over the block's bytes,
keyframed settings, a batch render's exit status and summary, a resume after a failure, Eevee's ids from
Cryptomatte, frames kept in the format Blender wrote, and the user's data left as it was.

Run by CTest as
  blender -b --factory-startup -noaudio --python-exit-code 1 --python test_production.py -- WORKDIR
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import addon_utils
import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "blender"), HERE]
import blocks  # noqa: E402
from user_data import differences, user_data  # noqa: E402
import scene as test_scene  # noqa: E402

FLTHOST = os.path.join(ROOT, "bin", "flthost")
RUN_STAND_IN = os.path.join(HERE, "run_stand_in")
WORK = os.path.abspath(sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else "blender-production-test")
OUTLINE, LOSSY = blocks.plugin("outline"), blocks.plugin("lossy")
GREEN = (0x00FF, 0xFFFF, 0x00FF, 0xFFFF)
SPHERE_BLOCK = blocks.block("outline", channelMode=1002, objectId=test_scene.SPHERE, outlineColour=GREEN)
ROWS_BLOCK = blocks.block("lossy", spacing=5, axis=1009, fillColour=(0xFFFF, 0x2020, 0x2020, 0xFFFF))
FAILING_BLOCK = blocks.block("lossy", spacing=0, axis=1009, fillColour=(0xFFFF, 0x2020, 0x2020, 0xFFFF))
FRAMES = (1, 2)


def flthost(*args):
    with tempfile.TemporaryFile(mode="w+") as errors:
        done = subprocess.run([FLTHOST] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=errors)
        errors.seek(0)
        if done.returncode != 0:
            raise AssertionError("flthost %s: %s" % (" ".join(args), errors.read().strip()))


def settings_file(name, block):
    path = os.path.join(WORK, name + ".settings")
    with open(path, "wb") as f:
        f.write(block)
    return path


def by_hand(frame, out, ids, outline=SPHERE_BLOCK, lossy=ROWS_BLOCK):
    flthost("run", OUTLINE, "--settings", settings_file("outline", outline), "--then", LOSSY, "--settings",
            settings_file("lossy", lossy), "--in", frame, "--out", out, "--object-ids", ids, "--quiet")
    return out


def pixels(path):
    image = bpy.data.images.load(path, check_existing=False)
    try:
        image.colorspace_settings.name = "Non-Color"
        return tuple(image.size), list(image.pixels)
    finally:
        bpy.data.images.remove(image)


def use_queue(scene, outline=SPHERE_BLOCK, lossy=ROWS_BLOCK):
    post = scene.korvo_post
    post.filters.clear()
    post.output_path = ""
    for plugin, block in ((OUTLINE, outline), (LOSSY, lossy)):
        assert bpy.ops.korvo_post.add(plugin=plugin) == {"FINISHED"}
        post.filters[-1].set_block(block)


def render(scene, path, file_format="PNG", color_mode="RGBA", depth="8", codec="ZIP"):
    settings = scene.render.image_settings
    settings.file_format = file_format
    settings.color_mode = color_mode
    settings.color_depth = depth
    if file_format.startswith("OPEN_EXR"):
        settings.exr_codec = codec
    scene.render.filepath = path
    bpy.ops.render.render(animation=True)
    return [scene.render.frame_path(frame=f) for f in FRAMES]


def png_header(path):
    """(bit depth, colour type, the tEXt keys) of a PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    keys, at = [], 8
    while at < len(data):
        size, kind = int.from_bytes(data[at:at + 4], "big"), data[at + 4:at + 8]
        if kind == b"tEXt":
            keys.append(data[at + 8:at + 8 + size].split(b"\0")[0].decode())
        at += 12 + size
    return data[24], data[25], keys


class ProductionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.scene = test_scene.build(frames=len(FRAMES))
        cls.base_png = render(cls.scene, os.path.join(WORK, "base", "png_"))
        cls.base_exr = render(cls.scene, os.path.join(WORK, "base", "exr_"), "OPEN_EXR_MULTILAYER", "RGBA", "32",
                              "NONE")
        cls.expected = [by_hand(png, os.path.join(WORK, "base", "expected_%d.png" % f), exr)
                        for f, png, exr in zip(FRAMES, cls.base_png, cls.base_exr)]
        addon_utils.enable("korvo_post", default_set=True, handle_error=None)
        bpy.context.preferences.addons["korvo_post"].preferences.flthost_command = FLTHOST
        import korvo_post
        cls.addon = korvo_post

    def setUp(self):
        self.addon.session.clear()
        self.scene.render.use_overwrite = True
        self.scene.render.engine = "CYCLES"
        self.scene.korvo_post.ids_from = "AUTO"

    def failures(self):
        return [(f.frame, f.name) for f in self.addon.session.failures]

    def test_property_edits_rewrite_exactly_the_fields_bytes(self):
        """Each field of each layout, set through its property: the block differs in that field's bytes
        alone, and bytes no field names (Ambient's tint alpha) are kept."""
        layouts = blocks.layouts
        odd_alpha = blocks.block("ambient", tintColour=(1, 2, 3, 0x1234))
        values = {"int": 7, "float": 2.5, "choice": None, "colour": None}
        for plugin in blocks.LAYOUTS.plugins:
            for f in plugin["fields"]:
                with self.subTest(plugin=plugin["key"], field=f["name"]):
                    entry = self.scene.korvo_post.filters.add()
                    before = odd_alpha if plugin["key"] == "ambient" else bytes.fromhex(plugin["defaults"])
                    entry.set_block(before)
                    name = self.addon.props.property_name(plugin, f)
                    if f["type"] == "choice":
                        value, stored = "V%d" % f["choices"][-1][0], f["choices"][-1][0]
                    elif f["type"] == "colour":
                        value = (0.0, 1.0, 0.5, 0.25)[:4 if f["alpha"] else 3]
                        stored = [0, 65535, 32768, 16384][:len(value)] + list(layouts.read(before, f))[len(value):]
                    else:
                        value = stored = values[f["type"]]
                    setattr(entry, name, value)
                    self.assertEqual(entry.block(), layouts.write(before, f, stored))
                    self.scene.korvo_post.filters.remove(len(self.scene.korvo_post.filters) - 1)
        # Values past the dialog's range are the filter's to take: a material id of 10 is shown and kept.
        entry = self.scene.korvo_post.filters.add()
        entry.set_block(blocks.block("outline", materialId=10))
        self.assertEqual(entry.outline_material_id, 10)
        entry.outline_material_id = 200
        self.assertEqual(entry.block(), blocks.block("outline", materialId=200))
        # A value no radio button stores shows as Other and is kept when Other is chosen.
        entry.set_block(blocks.block("outline", channelMode=77))
        self.assertEqual(entry.outline_channel_mode, "OTHER")
        entry.outline_channel_mode = "OTHER"
        self.assertEqual(entry.block(), blocks.block("outline", channelMode=77))
        self.scene.korvo_post.filters.clear()

    def test_keyframed_settings_give_each_frame_its_own_block(self):
        use_queue(self.scene)
        path = "korvo_post.filters[0].outline_object_id"
        self.scene.korvo_post.filters[0].outline_object_id = test_scene.SPHERE
        self.scene.keyframe_insert(path, frame=1)
        self.scene.korvo_post.filters[0].outline_object_id = test_scene.CONE
        self.scene.keyframe_insert(path, frame=2)
        try:
            frames = render(self.scene, os.path.join(WORK, "keyed", "png_"))
        finally:
            self.scene.animation_data_clear()
        self.assertEqual(self.failures(), [])
        for number, frame, before, ids in zip(FRAMES, frames, self.base_png, self.base_exr):
            outline = blocks.block("outline", channelMode=1002, outlineColour=GREEN,
                                   objectId=test_scene.SPHERE if number == 1 else test_scene.CONE)
            want = by_hand(before, frame + ".expected.png", ids, outline)
            self.assertEqual(pixels(frame), pixels(want), frame)

    def batch(self, blend, *args, flthost_command=FLTHOST, calls=None):
        """blender -b BLEND ARGS with the add-on installed as a render node has it (--addons)."""
        scripts = os.path.join(WORK, "scripts")
        os.makedirs(os.path.join(scripts, "addons"), exist_ok=True)
        link = os.path.join(scripts, "addons", "korvo_post")
        if not os.path.exists(link):
            os.symlink(os.path.join(ROOT, "blender", "korvo_post"), link)
        env = dict(os.environ, BLENDER_USER_SCRIPTS=scripts, KORVO_FLTHOST=flthost_command)
        if calls:
            env["KORVO_TEST_CALLS"] = calls
        with tempfile.TemporaryFile(mode="w+") as errors:
            done = subprocess.run([bpy.app.binary_path, "-b", "--factory-startup", "-noaudio", blend,
                                   "--addons", "korvo_post"] + list(args), env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=errors)
            errors.seek(0)
            return done.returncode, errors.read()

    def shot(self, name, lossy=ROWS_BLOCK, overwrite=True):
        use_queue(self.scene, lossy=lossy)
        self.scene.render.filepath = os.path.join(WORK, name, "frame_")
        self.scene.render.image_settings.file_format = "PNG"
        self.scene.render.image_settings.color_depth = "8"
        self.scene.render.use_overwrite = overwrite
        blend = os.path.join(WORK, name + ".blend")
        bpy.ops.wm.save_as_mainfile(filepath=blend, copy=True)
        return blend, [self.scene.render.frame_path(frame=f) for f in FRAMES]

    def test_a_batch_render_that_leaves_a_frame_unfiltered_fails(self):
        blend, frames = self.shot("batch")
        status, errors = self.batch(blend, "-a")
        self.assertEqual(status, 0, errors)
        for frame, want in zip(frames, self.expected):
            self.assertEqual(pixels(frame), pixels(want))
            self.assertIn("KorvoPost", png_header(frame)[2])
        for case, args, command, lossy, summary in (
                ("no flthost", ["-a"], "/no/such/flthost", ROWS_BLOCK, "2 frames left unfiltered: 1 (post filters), "
                                                                        "2 (post filters)"),
                ("failing filter", ["-a"], FLTHOST, FAILING_BLOCK, "2 frames left unfiltered: 1 (Lossy Compressor), "
                                                                   "2 (Lossy Compressor)"),
                ("one frame", ["-f", "2"], FLTHOST, FAILING_BLOCK, "1 frame left unfiltered: 2 (Lossy Compressor)")):
            with self.subTest(case):
                blend, frames = self.shot("batch_" + case.replace(" ", "_"), lossy)
                status, errors = self.batch(blend, *args, flthost_command=command)
                self.assertEqual(status, 1, errors)
                self.assertIn("Korvo post filters: " + summary, errors)

    def test_an_unfiltered_frame_keeps_its_ids_and_a_resume_filters_it(self):
        blend, frames = self.shot("resume", FAILING_BLOCK)
        status, errors = self.batch(blend, "-a")
        self.assertEqual(status, 1, errors)
        for frame in frames:
            self.assertEqual(sorted(os.listdir(frame + ".korvo")), ["filter-1.settings", "filter-2.settings",
                                                                     "passes.exr"])
        # The printed command filters the kept frame, once its block is mended.
        command = [line.split("to filter it later: ", 1)[1] for line in errors.splitlines()
                   if "to filter it later: " in line][0]
        argv = shlex.split(command)
        with open(os.path.join(frames[0] + ".korvo", "filter-2.settings"), "wb") as f:
            f.write(ROWS_BLOCK)
        argv[argv.index("--out") + 1] = os.path.join(WORK, "resume", "by_command.png")
        flthost(*argv[1:])
        self.assertEqual(pixels(os.path.join(WORK, "resume", "by_command.png")), pixels(self.expected[0]))
        # Frame 2's ids are gone: it is rendered again; frame 1 is filtered with its kept ids.
        shutil.rmtree(frames[1] + ".korvo")
        blend, frames = self.shot("resume", ROWS_BLOCK, overwrite=False)
        status, errors = self.batch(blend, "-a")
        self.assertEqual(status, 0, errors)
        self.assertIn("frame 2 was not filtered and its ids are gone: it is rendered again", errors)
        for frame, want in zip(frames, self.expected):
            self.assertEqual(pixels(frame), pixels(want))
            self.assertFalse(os.path.exists(frame + ".korvo"))
        # Marked frames are done: a second resume runs no filter.
        calls = os.path.join(WORK, "resume_calls.txt")
        status, errors = self.batch(blend, "-a", flthost_command=RUN_STAND_IN, calls=calls)
        self.assertEqual(status, 0, errors)
        self.assertFalse(os.path.exists(calls) and "run\t" in open(calls).read())

    def test_esc_stops_a_run_and_leaves_nothing_half_written(self):
        """The stop flag (Esc) interrupts flthost as Ctrl-C does, before it starts and in the middle of a
        large frame: the run is reported as stopped and neither the output nor flthost's file beside it
        is there."""
        import threading
        import time
        import zlib
        big = os.path.join(WORK, "big.png")
        width, height = 6000, 4000
        with open(big, "wb") as f:
            f.write(png_file(width, height, zlib.compress(bytes((3 * width + 1) * height), 1)))
        # Two passes of Crunch before Lossy: a run of some seconds.
        crunch = settings_file("crunch", blocks.block("crunch"))
        step = self.addon.flthost.Step
        steps = [step("Crunch Compressor", blocks.plugin("crunch"), crunch, 0),
                 step("Crunch Compressor", blocks.plugin("crunch"), crunch, 0),
                 step("Lossy Compressor", LOSSY, settings_file("lossy", ROWS_BLOCK), 0)]
        for case, delay in (("before it starts", 0), ("in the middle", 0.4)):
            with self.subTest(case):
                folder = os.path.join(WORK, "stopped", case.replace(" ", "_"))
                os.makedirs(folder, exist_ok=True)
                stop, pressed = threading.Event(), []

                def press_esc():
                    pressed.append(time.monotonic())
                    stop.set()
                threading.Timer(delay, press_esc).start()
                failure = self.addon.flthost.run_queue(FLTHOST, steps, big, os.path.join(folder, "out.png"), None,
                                                       stop)
                self.assertTrue(pressed, "the run ended before Esc: %s" % (failure and failure.text))
                print("%s: the run was over %.2f s after Esc" % (case, time.monotonic() - pressed[0]))
                self.assertIsNotNone(failure, "the run ended before the stop")
                self.assertTrue(failure.aborted)
                self.assertEqual(os.listdir(folder), [])

    def test_eevee_takes_its_ids_from_cryptomatte(self):
        """Eevee has no Index passes: the ids come from Cryptomatte, and equal Cycles' index-pass ids
        wherever one object covers the whole pixel."""
        import numpy
        exr, crypto = self.addon.exr, self.addon.crypto
        layer = self.scene.view_layers[0]
        self.scene.render.engine = "BLENDER_EEVEE"
        layer.use_pass_cryptomatte_object = True
        try:
            self.scene.korvo_post.enabled = False
            passes = render(self.scene, os.path.join(WORK, "eevee", "passes_"), "OPEN_EXR_MULTILAYER", "RGBA", "32",
                            "NONE")
            unfiltered = render(self.scene, os.path.join(WORK, "eevee", "unfiltered_"))
            self.scene.korvo_post.enabled = True
            use_queue(self.scene)
            frames = render(self.scene, os.path.join(WORK, "eevee", "png_"))
        finally:
            layer.use_pass_cryptomatte_object = False
            self.scene.korvo_post.enabled = True
        self.assertEqual(self.failures(), [])
        indices = {o.name: o.pass_index for o in self.scene.objects}
        for frame, before, passes_file, cycles in zip(frames, unfiltered, passes, self.base_exr):
            attributes, planes = exr.read_uncompressed(passes_file, numpy)
            ids = crypto.id_map(attributes, planes, "CryptoObject", indices, numpy)
            coverage = planes["ViewLayer.CryptoObject00.g"]
            index_pass = exr.read_uncompressed(cycles, numpy)[1]["ViewLayer.IndexOB.X"]
            full = coverage >= 1.0
            self.assertGreater(full.sum(), coverage.size // 2)
            self.assertTrue(numpy.array_equal(ids[full], index_pass[full]))
            self.assertIn(test_scene.SPHERE, set(ids[full].tolist()))
            # The frame is filtered as flthost filters it with those ids.
            id_file = frame + ".ids.exr"
            exr.write_one_channel(id_file, "IndexOB", ids, numpy)
            self.assertEqual(pixels(frame), pixels(by_hand(before, frame + ".expected.png", id_file)))
            self.assertNotEqual(pixels(frame), pixels(before))

    def test_filtering_a_frame_leaves_the_users_data_as_it_was(self):
        """As in a render from the window: the render's start, frame and end on the render thread while
        the main thread runs Blender's timers. The scene's settings, the scenes, the images and the
        file's saved state are as they were, and no depsgraph update names any data, in every output format
        (those whose frame has no Index passes save the Render Result's, the float multi-layer EXR
        carries its own)."""
        import threading
        import time
        post, session = self.addon.post, self.addon.session
        updated = []

        def on_update(_scene, depsgraph):
            updated.extend(update.id.name for update in depsgraph.updates)
        for case, file_format, colour, depth in (("PNG", "PNG", "RGBA", "8"), ("JPEG", "JPEG", "RGB", "8"),
                                                 ("TIFF", "TIFF", "RGBA", "16"), ("EXR", "OPEN_EXR", "RGBA", "16"),
                                                 ("half layers", "OPEN_EXR_MULTILAYER", "RGBA", "16"),
                                                 ("float layers", "OPEN_EXR_MULTILAYER", "RGBA", "32")):
            with self.subTest(case):
                use_queue(self.scene)
                settings = self.scene.render.image_settings
                settings.file_format, settings.color_mode, settings.color_depth = file_format, colour, depth
                self.scene.render.filepath = os.path.join(WORK, "untouched", case.replace(" ", "_"))
                self.scene.korvo_post.enabled = False
                bpy.ops.render.render(write_still=True)
                self.scene.korvo_post.enabled = True
                bpy.ops.wm.save_as_mainfile(filepath=os.path.join(WORK, "untouched.blend"))
                bpy.context.view_layer.update()
                before = user_data(self.scene)
                self.assertFalse(before["is_dirty"])
                session.clear()
                del updated[:]
                bpy.app.handlers.depsgraph_update_post.append(on_update)
                try:
                    worker = threading.Thread(target=lambda: [handler(self.scene) for handler in (
                        post.on_render_init, post.on_render_write, post.on_render_end)])
                    worker.start()
                    while worker.is_alive():
                        session.service()
                        time.sleep(0.01)
                    session.service()  # the render's end lets go of its namesake at the next turn
                    bpy.context.view_layer.update()
                finally:
                    bpy.app.handlers.depsgraph_update_post.remove(on_update)
                self.assertEqual([f.line() for f in session.failures], [])
                self.assertEqual(differences(before, user_data(self.scene)), [])
                self.assertEqual(updated, [])
                frame = post.written_frame(self.scene, self.scene.frame_current)
                self.assertTrue(self.addon.marks.is_marked(frame), frame)

    def test_the_passes_of_a_linked_scene_are_saved(self):
        """A linked scene's render is known by its library and name: its passes are saved through the
        same scene linked again, and the user's file keeps no more scenes or libraries than it had."""
        library_file = os.path.join(WORK, "linked", "library.blend")
        os.makedirs(os.path.dirname(library_file), exist_ok=True)
        bpy.ops.wm.save_as_mainfile(filepath=library_file, copy=True)
        scenes, libraries = len(bpy.data.scenes), len(bpy.data.libraries)
        with bpy.data.libraries.load(library_file, link=True) as (_, linked):
            linked.scenes = [self.scene.name]
        shot = linked.scenes[0]
        try:
            with bpy.context.temp_override(scene=shot):
                bpy.ops.render.render()
            passes = os.path.join(WORK, "linked", "passes.exr")
            self.addon.passes.save_passes(shot, passes)
            exr = self.addon.exr
            with open(passes, "rb") as f:
                names = [name for name, _ in exr.channels(exr.header(f.read())[0])]
            self.assertIn("ViewLayer.IndexOB.X", names)
            self.assertEqual((len(bpy.data.scenes), len(bpy.data.libraries)), (scenes + 1, libraries + 1))
        finally:
            bpy.data.libraries.remove(shot.library)
        self.assertEqual((len(bpy.data.scenes), len(bpy.data.libraries)), (scenes, libraries))

    def test_temporary_mains_hold_their_data_with_a_reference_of_their_own(self):
        """Blender 3.4's temp_data hands out a BlendData it holds no reference of its own to, and drops
        one when freed: without one more, the holder's reference is to freed memory, and a few hundred
        Mains made and freed crash Blender."""
        import gc
        passes = self.addon.passes
        main = passes.TemporaryMain()
        self.assertEqual(sys.getrefcount(main.data), 3)  # the attribute's, the argument's and the context's
        main.close()
        for i in range(1000):
            main = passes.TemporaryMain()
            namesake, error = passes.make_namesake(main.data, (self.scene.name, None))
            self.assertIsNone(error)
            del namesake
            main.close()
            if i % 100 == 0:
                gc.collect()

    def test_the_frame_keeps_what_blender_wrote(self):
        """An 8-bit RGB PNG stays 8-bit RGB with Blender's metadata; a multi-layer EXR keeps every pass."""
        if not fidelity():
            self.skipTest("flthost writes every PNG as 16-bit RGBA here: its file fidelity has not landed")
        use_queue(self.scene)
        png = render(self.scene, os.path.join(WORK, "kept", "rgb_"), "PNG", "RGB", "8")
        multilayer = render(self.scene, os.path.join(WORK, "kept", "layers_"), "OPEN_EXR_MULTILAYER", "RGBA", "16")
        self.assertEqual(self.failures(), [])
        depth, colour_type, keys = png_header(png[0])
        self.assertEqual((depth, colour_type), (8, 2))
        self.assertLessEqual(set(png_header(self.base_png[0])[2]), set(keys))
        exr = self.addon.exr
        with open(multilayer[0], "rb") as f:
            kept = exr.channels(exr.header(f.read())[0])
        with open(self.base_exr[0], "rb") as f:
            written = exr.channels(exr.header(f.read())[0])
        self.assertEqual([name for name, _ in kept], [name for name, _ in written])


def png_file(width, height, idat):
    """An 8-bit RGB PNG of these compressed rows."""
    import zlib

    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def fidelity():
    """Whether this flthost keeps an 8-bit RGB PNG as it is."""
    import zlib
    frame = os.path.join(WORK, "fidelity.png")
    with open(frame, "wb") as f:
        f.write(png_file(1, 1, zlib.compress(b"\0\0\0\0")))
    out = os.path.join(WORK, "fidelity_out.png")
    flthost("run", LOSSY, "--in", frame, "--out", out, "--quiet")
    return png_header(out)[:2] == (8, 2)


def main():
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ProductionTest)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    sys.stdout.flush()
    if not result.wasSuccessful():
        raise SystemExit(1)


main()

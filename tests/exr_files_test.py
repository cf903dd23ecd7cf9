#!/usr/bin/env python3
"""OpenEXR files as other tools write them, through bin/flthost: every compression scanline and tiled,
Blender's multilayer names, windows and attributes, HDR samples where the filter changed nothing,
multi-part files, the colour layer choice and the sRGB transfer to and from PNG. Files are made by
oiiotool in a temporary folder. Arguments: bin/flthost, flthost.exe, the folder of the plug-ins."""
import os, re, shutil, subprocess, sys, tempfile, unittest

WRAPPER, EXE, BINDIR = sys.argv[1:4]
ENV = dict(os.environ, FLTHOST_EXE=EXE)
LOSSY = os.path.join(BINDIR, "lossy.flt")      # defaults: the even rows filled with 0, 0, 0, 0
OUTLINE = os.path.join(BINDIR, "Outline.flt")  # without ids: changes nothing
COMPRESSIONS = ["none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"]
LOSSLESS = {"none", "rle", "zips", "zip", "piz"}


def oiiotool(*args):
    done = subprocess.run(["oiiotool"] + list(args), capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("oiiotool " + " ".join(args) + ": " + done.stderr)
    return done.stdout


def flthost(*args):
    return subprocess.run([WRAPPER, "run"] + list(args), env=ENV, capture_output=True, text=True, timeout=300)


def pixels(path, channels=None, subimage=None):
    """{(x, y): [values 0..1 or as stored]} of a file, of some channels or one part of it."""
    if channels or subimage is not None:
        picked = path + ".picked.exr"
        oiiotool(path, *(["--subimage", str(subimage)] if subimage is not None else []),
                 *(["--ch", channels] if channels else []), "-o", picked)
        path = picked
    found = {}
    for line in oiiotool("--dumpdata", path).splitlines():
        m = re.match(r"\s*Pixel \((-?\d+), (-?\d+)\): ([^(]*)(?:\((.*)\))?", line)
        if m:
            found[(int(m.group(1)), int(m.group(2)))] = [float(v) for v in (m.group(4) or m.group(3)).split()]
    if not found:
        raise AssertionError("no pixels in " + path)
    return found


def info(path):
    return oiiotool("--info", "-v", path)


class ExrFiles(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="exr_files_")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def run_ok(self, *args):
        done = flthost(*args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    # A ramp from -0.25 to 4 across, half or float: values a display file cannot hold.
    def hdr(self, name, *options, size="32x24", depth="half"):
        oiiotool("--pattern", "fill:topleft=-0.25,0,1,1:topright=4,2,0.5,1:bottomleft=0,1,4,1:bottomright=1,-0.25,2,1",
                 size, "4", "-d", depth, *options, "-o", self.path(name))
        return self.path(name)

    def test_every_compression_scanline_and_tiled_is_kept(self):
        for compression in COMPRESSIONS:
            for tiled in (False, True):
                with self.subTest(compression=compression, tiled=tiled):
                    layout = ["--tile", "16", "8"] if tiled else []
                    source = self.hdr("in.exr", "--compression", compression, *layout)
                    out = self.path("out.exr")
                    self.run_ok(OUTLINE, "--in", source, "--out", out, "--quiet")
                    said = info(out)
                    self.assertIn('compression: "%s"' % compression, said)
                    self.assertEqual("tile size" in said, tiled, said)
                    # Nothing changed: every sample as it was, HDR and lossy codecs too.
                    self.assertEqual(pixels(source), pixels(out))
                    self.run_ok(LOSSY, "--in", source, "--out", out, "--quiet")
                    before, after = pixels(source), pixels(out)
                    for (x, y), values in after.items():
                        if y % 2 == 1 and compression in LOSSLESS:
                            self.assertEqual(values, before[(x, y)], (x, y))
                        if y % 2 == 0:  # a lossy codec stores the filled rows near 0
                            tolerance = 0 if compression in LOSSLESS else 1e-3
                            self.assertTrue(all(abs(v) <= tolerance for v in values), (x, y, values))

    def test_tall_frames_keep_every_row_in_either_line_order(self):
        # One line a chunk: the frame is read and written in many strips.
        for order in ("increasingY", "decreasingY"):
            for compression in ("none", "zip"):
                with self.subTest(order=order, compression=compression):
                    source = self.hdr("tall.exr", "--compression", compression, "--attrib", "openexr:lineOrder", order,
                                      size="8x2500")
                    out = self.path("out.exr")
                    self.run_ok(LOSSY, "--in", source, "--out", out, "--quiet")
                    with open(out, "rb") as written:
                        data = written.read()
                    at = data.find(b"lineOrder\0lineOrder\0")
                    self.assertEqual(data[at + 24], 1 if order == "decreasingY" else 0)
                    before, after = pixels(source), pixels(out)
                    self.assertEqual(before.keys(), after.keys())
                    for (x, y), values in after.items():
                        self.assertEqual(values, before[(x, y)] if y % 2 == 1 else [0.0] * 4, (x, y))

    def test_mipmap_levels_are_made_again_from_the_filtered_frame(self):
        source = self.hdr("flat.exr", "--compression", "zip")
        subprocess.run(["maketx", "-d", "half", "--tile", "16", "16", "-o", self.path("in.exr"), source], check=True,
                       capture_output=True)
        out = self.path("out.exr")
        self.run_ok(LOSSY, "--in", self.path("in.exr"), "--out", out)
        self.assertIn("MIP-map levels: 32x24 16x12", info(out))
        oiiotool(out, "--selectmip", "1", "-o", self.path("level1.exr"))
        level0, level1 = pixels(out), pixels(self.path("level1.exr"))
        for (x, y), values in level1.items():
            block = [level0[(2 * x + i, 2 * y + j)] for i in (0, 1) for j in (0, 1)]
            for c in range(4):
                self.assertAlmostEqual(values[c], sum(b[c] for b in block) / 4, delta=2e-3, msg=(x, y, c))

    def test_hdr_samples_survive_where_the_filter_changed_nothing(self):
        source = self.hdr("in.exr", "--compression", "zip", depth="float")
        out = self.path("out.exr")
        self.run_ok(LOSSY, "--in", source, "--out", out)
        kept = pixels(out)
        self.assertEqual(kept[(0, 1)], pixels(source)[(0, 1)])
        self.assertLess(kept[(0, 1)][0], -0.2)
        self.assertGreater(kept[(31, 1)][0], 3.5)
        self.assertEqual(kept[(31, 1)], pixels(source)[(31, 1)])
        self.assertIn("float", info(out).splitlines()[1])

    def test_blender_multilayer_passes_are_kept_sample_for_sample(self):
        names = ["ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                 "ViewLayer.Depth.Z", "ViewLayer.Normal.X", "ViewLayer.Normal.Y", "ViewLayer.Normal.Z"]
        oiiotool("--pattern", "noise:type=uniform:min=-2:max=9", "24x16", "8", "-d", "float",
                 "--chnames", ",".join(names), "--compression", "zip", "-o", self.path("in.exr"))
        out = self.path("out.exr")
        self.run_ok(LOSSY, "--in", self.path("in.exr"), "--out", out)
        for channel in names[4:]:
            with self.subTest(channel=channel):
                self.assertEqual(pixels(self.path("in.exr"), channel), pixels(out, channel))
        combined = pixels(out, ",".join(names[:4]))
        self.assertEqual(combined[(3, 0)], [0.0] * 4)  # filled by the filter
        self.assertEqual(combined[(3, 1)], pixels(self.path("in.exr"), ",".join(names[:4]))[(3, 1)])

    def test_windows_and_attributes_are_kept(self):
        source = self.path("in.exr")
        oiiotool("--pattern", "constant:color=0.5,0.25,2,1", "640x480", "4", "-d", "half", "--origin", "+10+20",
                 "--fullsize", "700x500", "--attrib", "Note", "kept as it is", "--attrib", "Frames", "24",
                 "--compression", "dwaa", "--attrib", "openexr:dwaCompressionLevel", "90", "-o", source)
        out = self.path("out.exr")
        self.run_ok(LOSSY, "--in", source, "--out", out)
        said = info(out)
        self.assertIn("640 x  480", said)
        for line in info(source).splitlines()[2:]:
            if "Software" not in line and "ImageHistory" not in line:
                self.assertIn(line.strip(), said)
        dumped = pixels(out)
        self.assertIn((10, 20), dumped)
        self.assertNotIn((0, 0), dumped)

    def test_multi_part_files_keep_every_part(self):
        source = self.path("in.exr")
        oiiotool("--pattern", "constant:color=0.2,0.4,0.6,1", "16x8", "4", "-d", "half",
                 "--pattern", "constant:color=4,-0.25,1", "16x8", "3", "-d", "float",
                 "--siappend", "--compression", "piz", "-o", source)
        out = self.path("out.exr")
        self.run_ok(LOSSY, "--in", source, "--out", out)
        self.assertEqual(pixels(source, subimage=1), pixels(out, subimage=1))
        self.assertEqual(pixels(out)[(0, 0)], [0.0] * 4)
        self.assertEqual(pixels(out)[(0, 1)], pixels(source)[(0, 1)])
        self.assertIn("2 subimages", info(out))

    def test_the_colour_layer_is_chosen_or_asked_for(self):
        source = self.path("in.exr")
        oiiotool("--pattern", "constant:color=0.1,0.2,0.3,0.4,0.5,0.6", "8x4", "6", "-d", "half",
                 "--chnames", "Diffuse.R,Diffuse.G,Diffuse.B,Gloss.R,Gloss.G,Gloss.B", "-o", source)
        out = self.path("out.exr")
        done = flthost(LOSSY, "--in", source, "--out", out)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
        self.assertIn("several colour layers (Diffuse, Gloss); choose one with --layer NAME", done.stderr)
        self.assertFalse(os.path.exists(out))
        self.run_ok(LOSSY, "--in", source, "--out", out, "--layer", "Gloss")
        diffuse = "Diffuse.R,Diffuse.G,Diffuse.B"
        self.assertEqual(pixels(source, diffuse), pixels(out, diffuse))
        self.assertEqual(pixels(out, "Gloss.R,Gloss.G,Gloss.B")[(0, 0)], [0.0] * 3)
        self.assertIn("Gloss.A", info(out))  # the filter made pixels transparent: alpha added

    def test_scene_linear_to_display_and_back_through_srgb(self):
        linear = self.path("linear.exr")
        oiiotool("--pattern", "constant:color=0.2140,0.2140,0.2140,1", "4x4", "4", "-d", "float", "-o", linear)
        png = self.path("out.png")
        self.run_ok(OUTLINE, "--in", linear, "--out", png, "--quiet")
        self.assertAlmostEqual(pixels(png)[(0, 2)][0], 0.5, delta=0.002)
        back = self.path("back.exr")
        self.run_ok(OUTLINE, "--in", png, "--out", back, "--quiet")
        self.assertAlmostEqual(pixels(back)[(0, 2)][0], 0.2140, delta=0.001)
        none = self.path("none.png")
        self.run_ok(OUTLINE, "--in", linear, "--out", none, "--quiet", "--colour", "none")
        self.assertAlmostEqual(pixels(none)[(0, 2)][0], 0.2140, delta=0.001)

    def test_options_for_another_format_are_refused(self):
        source = self.hdr("in.exr")
        for option, value, out in (("--png-level", "3", "out.exr"), ("--exr-pixel", "half", "out.png")):
            with self.subTest(option=option):
                done = flthost(LOSSY, "--in", source, "--out", self.path(out), option, value)
                self.assertEqual(done.returncode, 2)
                self.assertIn(option + " does not apply to", done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/python3
"""The earlier build beside the bench's: naming the commit, building it once, what it cannot run, how its
output is described, and the table's before columns."""

import contextlib
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_before  # noqa: E402
import e2e_measure  # noqa: E402
import e2e_report  # noqa: E402

# `build` writes build/bin/flthost.exe and counts its runs; it fails while FAIL exists, and when the outer
# make's variables reach it.
MAKEFILE = """.PHONY: build
build:
\t@test -z "$(BEFORE)" || { echo "BEFORE reached the build"; exit 1; }
\t@test ! -e FAIL || { echo "told to fail"; exit 1; }
\t@mkdir -p build/bin && echo x >> build/runs && : > build/bin/flthost.exe
"""


def git(repo, *args):
    return subprocess.run(["git", "-C", repo] + list(args), check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode().strip()


class Repository(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.repo = self.scratch.name
        git(self.repo, "init", "-q")
        with open(os.path.join(self.repo, "Makefile"), "w") as out:
            out.write(MAKEFILE)
        git(self.repo, "add", "Makefile")
        git(self.repo, "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "one")
        self.commit = git(self.repo, "rev-parse", "HEAD")

    def tearDown(self):
        self.scratch.cleanup()

    def test_names_only_commits_and_never_an_option(self):
        self.assertEqual(e2e_before.resolve(self.commit[:7], self.repo), self.commit)
        self.assertEqual(e2e_before.resolve("HEAD", self.repo), self.commit)
        tree = git(self.repo, "rev-parse", "HEAD^{tree}")
        for rev in ("--output=/tmp/x", "-h", "HEAD; touch hacked", "../../etc", "nosuchbranch", tree, ""):
            with self.subTest(rev=rev), self.assertRaises(e2e_before.Unbuilt):
                e2e_before.resolve(rev, self.repo)
        self.assertFalse(os.path.exists(os.path.join(self.repo, "hacked")))

    def test_builds_once_in_a_folder_named_by_the_hash(self):
        quiet = lambda text: None  # noqa: E731
        os.environ["BEFORE"] = "HEAD"  # as `make bench BEFORE=HEAD` hands it down
        os.environ["MAKEFLAGS"] = "BEFORE=HEAD"
        try:
            tree = e2e_before.ensure("HEAD", self.repo, quiet)
            self.assertEqual(tree, os.path.join(self.repo, "build", "before-" + self.commit[:12]))
            self.assertEqual(e2e_before.ensure(self.commit[:9], self.repo, quiet), tree)
        finally:
            del os.environ["BEFORE"], os.environ["MAKEFLAGS"]
        with open(os.path.join(tree, "build", "runs")) as runs:
            self.assertEqual(runs.read().count("x"), 1)

    def test_a_failed_build_says_why_and_is_built_again_next_time(self):
        quiet = lambda text: None  # noqa: E731
        tree = e2e_before.folder(self.commit, self.repo)
        fail = os.path.join(tree, "FAIL")
        os.makedirs(tree)
        open(fail, "w").close()
        e2e_before.ensure("HEAD", self.repo, quiet)  # a folder without its files' stamp is replaced whole
        self.assertFalse(os.path.exists(fail))
        os.remove(os.path.join(tree, e2e_before.BUILT))
        open(fail, "w").close()  # kept: the files are in place, so only the build runs again
        with self.assertRaises(e2e_before.Unbuilt) as failed:
            e2e_before.ensure("HEAD", self.repo, quiet)
        self.assertIn("told to fail", str(failed.exception))
        self.assertFalse(os.path.exists(os.path.join(tree, e2e_before.BUILT)))
        os.remove(fail)
        self.assertEqual(e2e_before.ensure("HEAD", self.repo, quiet), tree)
        self.assertTrue(os.path.isfile(os.path.join(tree, e2e_before.BUILT)))
        with open(os.path.join(tree, "build", "runs")) as runs:
            self.assertEqual(runs.read().count("x"), 2)


def png_header(width, height, depth, colour):
    body = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    chunk = b"IHDR" + body
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", len(body)) + chunk + struct.pack(">I", zlib.crc32(chunk))


class Outputs(unittest.TestCase):
    def test_what_the_earlier_flthost_lacks(self):
        help_text = "run PLUGIN --in IN --out OUT [--settings FILE] [--jobs N] [--exr-pixel-x]\n"
        before = e2e_before.Before.__new__(e2e_before.Before)
        before.rev, before.help_text = "abc", help_text
        cases = [(["--settings", "s", "--jobs", "4"], None),
                 (["--exr-pixel", "half"], "abc has no --exr-pixel"),
                 (["--frames", "1-2", "--object-ids", "o.png", "--frames"], "abc has no --frames, --object-ids"),
                 (["--set"], "abc has no --set"),
                 ([], None)]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                self.assertEqual(before.lacks(argv), expected)

    def test_png_header_read_whole_or_not_at_all(self):
        cases = [(png_header(3840, 2160, 16, 6), "3840x2160 16-bit RGBA"),
                 (png_header(2, 1, 8, 2), "2x1 8-bit RGB"),
                 (png_header(2, 1, 8, 9), "2x1 8-bit colour type 9"),
                 (png_header(2, 1, 8, 6)[:30], None),
                 (b"\x76\x2f\x31\x01" + bytes(40), None)]
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "f.png")
            for data, expected in cases:
                with self.subTest(expected=expected), open(path, "wb") as out:
                    out.write(data)
                self.assertEqual(e2e_before.png_layout(path), expected)
            self.assertIsNone(e2e_before.png_layout(os.path.join(scratch, "missing.png")))

    def test_how_outputs_differ(self):
        rgba = ([("R", "half"), ("G", "half"), ("B", "half"), ("A", "half")], "zip")
        mixed = ([("R", "half"), ("A", "half"), ("object", "uint")], "zip")
        alternating = ([("R", "float"), ("G", "half"), ("B", "float")], "none")
        self.assertEqual(e2e_before.exr_text(rgba), "R,G,B,A half (zip)")
        self.assertEqual(e2e_before.exr_text(mixed), "R,A half, object uint (zip)")
        self.assertEqual(e2e_before.exr_text(alternating), "R float, G half, B float (none)")
        self.assertIsNone(e2e_before.exr_text(None))
        self.assertIsNone(e2e_before.difference("R,G,B,A half (zip)", "R,G,B,A half (zip)"))
        self.assertEqual(e2e_before.difference("R,G,B,A half (zip)", "R,A half, object uint (zip)"),
                         "before wrote R,G,B,A half (zip) where flthost writes R,A half, object uint (zip)")
        self.assertEqual(e2e_before.difference(None, "x"), "before wrote nothing readable where flthost writes x")


def series(*times, error=None):
    made = e2e_measure.Series()
    made.times, made.command_times, made.cpu_times, made.error = list(times), list(times), list(times), error
    return made


class Table(unittest.TestCase):
    def printed(self, cases):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            e2e_report.print_table(cases)
        return out.getvalue()

    def test_before_columns_only_with_an_earlier_build(self):
        plain = e2e_report.entry("e2e png lossy", (4, 2), series(10.0, 12.0))
        self.assertNotIn("before", self.printed([plain]))
        ran, lacked, failed = (e2e_report.entry(f"e2e png {n}", (4, 2), series(10.0)) for n in "abc")
        e2e_report.set_before(ran, "r1", series(20.0, 25.0), note="before wrote x where flthost writes y")
        e2e_report.set_before(lacked, "r1", reason="r1 has no --frames")
        e2e_report.set_before(failed, "r1", series(error="exit 2: bad option"))
        self.assertEqual((ran["before_ms"], ran["before_ratio"]), (22.5, 10.0 / 22.5))
        for case in (lacked, failed):
            self.assertIsNone(case["before_ratio"])
        text = self.printed([ran, lacked, failed])
        header, first, second, third = text.strip().splitlines()[:4]
        self.assertIn("after/before", header)
        self.assertIn("22.5", first)
        self.assertIn("0.44", first)
        self.assertIn("before wrote x where flthost writes y", first)
        self.assertIn("n/a", second)
        self.assertIn("r1 has no --frames", second)
        self.assertIn("before exit 2: bad option", third)
        self.assertIn("the build of r1", text)


if __name__ == "__main__":
    unittest.main()

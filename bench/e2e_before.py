#!/usr/bin/python3
"""An earlier revision's build, run beside the current one by the end-to-end bench (`make bench BEFORE=REV`).

  e2e_before.py REV   builds REV once into build/before-HASH (its own tree, from `git archive`, built by
                      its own `make build` with the same toolchain) and prints the folder

The earlier flthost runs in the current build's Wine prefix, so both find the same warm server; it loads
its own plug-ins and host libraries from its own build/bin."""

import os
import re
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILT = ".korvo-before-built"  # holds the commit once its `make build` has succeeded
TREE = ".korvo-before-tree"    # holds the commit once its files are all in place
# What the outer make hands down would reach the earlier Makefile (BEFORE=, E2E=, -j) and change its build.
MAKE_VARIABLES = ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "BEFORE", "E2E")


class Unbuilt(Exception):
    pass


def resolve(rev, root=ROOT):
    """The full hash of the commit `rev` names; Unbuilt when it names none. `rev` is never taken for an
    option (--end-of-options), and only the hash it resolves to names a folder."""
    done = subprocess.run(["git", "-C", root, "rev-parse", "--verify", "--quiet", "--end-of-options",
                           rev + "^{commit}"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    commit = done.stdout.decode().strip()
    if done.returncode != 0 or len(commit) not in (40, 64) or not all(c in "0123456789abcdef" for c in commit):
        raise Unbuilt(f"BEFORE={rev}: no such commit in {root}")
    return commit


def folder(commit, root=ROOT):
    return os.path.join(root, "build", f"before-{commit[:12]}")


def _stamp(path):
    if not os.path.isfile(path):
        return None
    with open(path) as source:
        return source.read().strip()


def _write_stamp(path, commit):
    with open(path + ".tmp", "w") as out:
        out.write(commit + "\n")
    os.replace(path + ".tmp", path)


def _extract(commit, tree, root):
    """The commit's files in `tree`, fresh: a tree left half-written by an earlier attempt is replaced."""
    if os.path.lexists(tree):
        shutil.rmtree(tree)
    os.makedirs(tree)
    archive = subprocess.Popen(["git", "-C", root, "archive", "--format=tar", commit], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE)
    unpacked = subprocess.run(["tar", "-x", "-C", tree], stdin=archive.stdout)
    archive.stdout.close()
    if archive.wait() != 0 or unpacked.returncode != 0:
        raise Unbuilt(f"git archive {commit[:12]} | tar -x -C {tree} failed")
    _write_stamp(os.path.join(tree, TREE), commit)


def ensure(rev, root=ROOT, log=print):
    """The folder of `rev`'s build, building it first unless its stamp says it is built."""
    commit = resolve(rev, root)
    tree = folder(commit, root)
    if _stamp(os.path.join(tree, BUILT)) == commit and os.path.isfile(os.path.join(tree, "build", "bin",
                                                                                   "flthost.exe")):
        return tree
    if _stamp(os.path.join(tree, TREE)) != commit:
        log(f"before: the files of {commit[:12]} in {tree}")
        _extract(commit, tree, root)
    build_log = os.path.join(tree, "make-build.log")
    log(f"before: make build in {tree} (once; its output in {build_log})")
    env = {k: v for k, v in os.environ.items() if k not in MAKE_VARIABLES}
    with open(build_log, "wb") as out:
        status = subprocess.call(["make", "build"], cwd=tree, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)
    if status != 0 or not os.path.isfile(os.path.join(tree, "build", "bin", "flthost.exe")):
        with open(build_log, errors="replace") as source:
            tail = source.read().strip().splitlines()[-5:]
        raise Unbuilt(f"make build of {commit[:12]} failed (exit {status}):\n  " + "\n  ".join(tail))
    _write_stamp(os.path.join(tree, BUILT), commit)
    return tree


class Before:
    """The earlier build as the bench runs it: its bin/flthost and plug-ins, in the current Wine prefix."""

    def __init__(self, rev, tree, prefix):
        self.rev, self.tree = rev, tree
        self.flthost = os.path.join(tree, "bin", "flthost")
        self.bin = os.path.join(tree, "build", "bin")
        self.env = dict(os.environ, KORVO_WINEPREFIX=prefix)
        done = subprocess.run([self.flthost, "--help"], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.help_text = done.stdout.decode(errors="replace")

    def lacks(self, argv):
        """Why the earlier flthost cannot run `argv` (an option its --help does not list), or None."""
        missing = [a for a in argv if a.startswith("--") and
                   not re.search(r"(?<![\w-])" + re.escape(a) + r"(?![\w-])", self.help_text)]
        return f"{self.rev} has no {', '.join(dict.fromkeys(missing))}" if missing else None

    def run_command(self, plugin, source, target, extra):
        return [self.flthost, "run", os.path.join(self.bin, plugin), "--in", source, "--out", target] + extra

    def info_command(self, plugin):
        return [self.flthost, "info", os.path.join(self.bin, plugin)]


PNG_COLOURS = {0: "grey", 2: "RGB", 3: "palette", 4: "grey+alpha", 6: "RGBA"}


def png_layout(path):
    """A PNG's size, bit depth and colour type from its header, as text; None when it is no PNG."""
    try:
        with open(path, "rb") as source:
            head = source.read(33)
    except OSError:
        return None
    if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
    return f"{width}x{height} {depth}-bit {PNG_COLOURS.get(colour, f'colour type {colour}')}"


def exr_text(layout):
    """An EXR layout of e2e_peers.exr_layout as a short text: its channels in runs of one pixel type, then
    its compression ("R,G,B,A half, IndexOB float (zip)")."""
    if not layout:
        return None
    channels, compression = layout
    runs = []
    for name, kind in channels:
        if runs and runs[-1][1] == kind:
            runs[-1][0].append(name)
        else:
            runs.append(([name], kind))
    return ", ".join(f"{','.join(names)} {kind}" for names, kind in runs) + f" ({compression})"


def difference(before_text, after_text):
    """The note on how the earlier build's output differs from the current one's, or None when alike."""
    if before_text == after_text:
        return None
    unreadable = "nothing readable"
    return f"before wrote {before_text or unreadable} where flthost writes {after_text or unreadable}"


def load(rev, prefix, root=ROOT, log=print):
    """The earlier build of `rev` (built first where needed), to run in the Wine prefix `prefix`."""
    commit = resolve(rev, root)
    label = rev if commit.startswith(rev) else f"{rev} ({commit[:7]})"
    return Before(label, ensure(commit, root, log), prefix)


def main(argv):
    if len(argv) != 2 or not argv[1]:
        print("usage: e2e_before.py REV", file=sys.stderr)
        return 2
    try:
        print(ensure(argv[1], log=lambda text: print(text, file=sys.stderr, flush=True)))
    except Unbuilt as failure:
        print(f"before: {failure}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

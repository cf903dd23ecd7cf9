"""The peers of the end-to-end bench: what a compositor would run instead of flthost, each writing what
flthost writes (the same channels, pixel types and compression, read back from flthost's own output).

  EXR   oiiotool -i:now=1 IN --ch <flthost's channels> -d <their types> --compression <its> -o OUT
        (-i:now=1 reads the file at once instead of through the ImageCache, whose threads mostly yield)
  PNG   OpenCV imread + imwrite (timed inside the script, and as a whole command beside it)
  sequences: GNU parallel -j N over oiiotool, and OpenCV in a pool of N processes"""

import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OPENCV_COPY = os.path.join(HERE, "e2e_opencv_copy.py")
OPENCV_POOL = os.path.join(HERE, "e2e_opencv_pool.py")


def exr_layout(path):
    """[(channel, pixel type)] and the compression of an EXR as oiiotool reads it; None when unreadable."""
    done = subprocess.run(["oiiotool", "--info", "-v", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    text = done.stdout.decode(errors="replace")
    types = re.search(r"\d+ channels?, ([\w/]+) openexr", text)
    names = re.search(r"channel list: (.*)", text)
    compression = re.search(r'compression: "([^"]*)"', text)
    if done.returncode != 0 or not types or not names:
        return None
    channels = [re.sub(r" \(\w+\)$", "", n.strip()) for n in names.group(1).split(",")]
    kinds = types.group(1).split("/")
    kinds = kinds if len(kinds) == len(channels) else kinds[:1] * len(channels)
    return list(zip(channels, kinds)), compression.group(1) if compression else "none"


def _source_channel(name, source_names):
    """The input channel flthost wrote as `name`: itself, or the layer's (`ViewLayer.Combined.R` for R)."""
    if name in source_names:
        return name
    layered = [s for s in source_names if s.endswith("Combined." + name)]
    return f"{name}={layered[0]}" if layered else None


def exr_command(source, target, flthost_output):
    """oiiotool writing `target` from `source` in the layout of `flthost_output`, or None when flthost's
    channels cannot be found in the input."""
    written, source_layout = exr_layout(flthost_output), exr_layout(source)
    if not written or not source_layout:
        return None
    channels, compression = written
    source_names = [name for name, _ in source_layout[0]]
    selection = [_source_channel(name, source_names) for name, _ in channels]
    if None in selection:
        return None
    kinds = [kind for _, kind in channels]
    common = max(set(kinds), key=kinds.count)
    types = ["-d", common] + [a for name, kind in channels if kind != common for a in ("-d", f"{name}={kind}")]
    return ["oiiotool", "-i:now=1", source, "--ch", ",".join(selection)] + types + \
        ["--compression", compression, "-o", target]


def opencv_command(source, target, id_files):
    return ["/usr/bin/python3", OPENCV_COPY, source, target] + list(id_files)


def parallel_command(frames, jobs, source_pattern, target_pattern, layout_args):
    """GNU parallel running one oiiotool per frame, `jobs` at a time; patterns hold {} for the number.
    layout_args: the oiiotool arguments between the input and -o."""
    template = ["oiiotool", "-i:now=1", source_pattern] + layout_args + ["-o", target_pattern]
    return ["parallel", "--will-cite", "--quote", "--halt", "now,fail=1", "-j", str(jobs)] + template + \
        [":::"] + [f"{n:04d}" for n in frames]


def exr_layout_args(command):
    """The arguments of an exr_command between its input and -o (the layout flthost writes)."""
    return command[3:-2]


def pool_command(first, last, jobs, source_pattern, target_pattern):
    """OpenCV over the frames in a pool of `jobs` processes; patterns hold %04d for the number."""
    return ["/usr/bin/python3", OPENCV_POOL, source_pattern, target_pattern, str(first), str(last), str(jobs)]

#!/usr/bin/python3
"""The end-to-end bench: `bin/flthost` on real files beside the tools a compositor would use instead,
timed side by side in one run (median of the runs, ratio = flthost / peer), with peak memory.

  e2e.py [--json PATH] [--runs N] [--only TEXT]

Cases (each filter with its defaults):
  e2e exr FILTER       4K half-float ZIP EXR (with IndexOB, IndexMA) -> EXR, beside `oiiotool IN -o OUT`
  e2e png FILTER       4K 16-bit PNG (ids from id maps) -> PNG, beside OpenCV imread(UNCHANGED) + imwrite
                       (the two calls, timed in the script; the whole command's time as peer_command_ms)
  e2e exr|png lossy    also at 1080p, the time of one frame in a command of its own
  e2e sequence png|exr Lossy over 24 frames at 1080p in one `--frames 1-24` command, beside `oiiotool
                       --frames`; where flthost offers `--jobs`, with N jobs (the cores) and with one, the
                       rate N are set against; fewer runs when they take long
  e2e start-up         `bin/flthost info` beside the same flthost.exe under plain `wine`
  e2e memory png|exr   8192 x 8192, Ambient: peak memory beside 1.5 x 8WH + id channels + 64 MiB
"""

import argparse
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_inputs  # noqa: E402
import e2e_measure  # noqa: E402
import e2e_report  # noqa: E402
from e2e_measure import Command  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
FLTHOST = os.path.join(ROOT, "bin", "flthost")
WORK = os.path.join(ROOT, "build", "bench-e2e")
INPUTS = os.path.join(WORK, "inputs")
OUT = os.path.join(WORK, "out")

FILTERS = [("lossy", "lossy.flt"), ("outline", "Outline.flt"), ("ambient", "Korvo-Ambient.flt"),
           ("crunch", "Korvo-Crunch.flt")]
SEQUENCE_FRAMES = 24
# Each sequence run is already 24 frames: as many runs as the others, while they take at most this long.
SEQUENCE_BUDGET_S = 60
OPENCV_COPY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e_opencv_copy.py")

# Goals: the most flthost / peer may be.
EXR_GOAL = 1.25
PNG_GOAL = 0.8
START_UP_GOAL = 1.2
SEQUENCE_GOAL = 1.0  # ahead of oiiotool --frames
SCALING_GOAL = 0.7   # with --jobs N: of N x the rate of one worker
MEMORY_GOAL = 1.0    # of the bound

SIZES = {"4k": (3840, 2160), "1080p": (1920, 1080), "8k": (8192, 8192)}


def wine_env():
    """The environment bin/flthost gives Wine (the project's prefix, quiet), for plain `wine`."""
    dump = subprocess.run(["bash", "-c", 'source "$1/scripts/lib/wine.sh" && env -0', "bash", ROOT], check=True,
                          stdout=subprocess.PIPE).stdout
    return dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)


def flthost_help():
    done = subprocess.run([FLTHOST, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return done.stdout.decode(errors="replace")


def required_channels(plugin):
    """The id channels a plug-in asks for, from `flthost info`: a set of "object" and "material"."""
    done = subprocess.run([FLTHOST, "info", plugin], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    match = re.search(r"channels required:.*\(mask (\d+)\)", done.stdout.decode(errors="replace"))
    mask = int(match.group(1)) if match else 0
    return {name for name, bit in (("object", 4), ("material", 2)) if mask & bit}


class Options:
    """flthost options that exist only in some versions: passed when `--help` lists them."""

    def __init__(self, help_text):
        self.jobs = os.cpu_count() if "--jobs" in help_text else 1
        self.sequence = ["--jobs", str(self.jobs)] if "--jobs" in help_text else []
        self.exr = ["--exr-pixel", "half"] if "--exr-pixel" in help_text else []


def input_path(name, suffix):
    return os.path.join(INPUTS, f"{name}.{suffix}")


def id_arguments(channels, name):
    arguments = []
    if "object" in channels:
        arguments += ["--object-ids", input_path(name, "object-ids.png")]
    if "material" in channels:
        arguments += ["--material-ids", input_path(name, "material-ids.png")]
    return arguments


def run_command(plugin, source, target, extra):
    return [FLTHOST, "run", os.path.join(BIN, plugin), "--in", source, "--out", target] + extra


def case(name, size, series, peer=None, peer_series=None, goal=None, **extra):
    width, height = size
    entry = {"case": name, "width": width, "height": height, "status": "ok", "runs": len(series.times),
             "median_ms": series.median, "min_ms": series.minimum, "cpu_ms": series.cpu_median,
             "peak_bytes": series.peak or None, "peer": peer, "peer_ms": None, "peer_cpu_ms": None, "ratio": None,
             "goal": goal, "peer_peak_bytes": None}
    if series.error:
        entry["status"] = series.error
    if peer_series is not None:
        entry["peer_ms"] = peer_series.median
        entry["peer_cpu_ms"] = peer_series.cpu_median
        entry["peer_command_ms"] = peer_series.command_median
        entry["peer_peak_bytes"] = peer_series.peak or None
        if peer_series.error:
            entry["status"] = "peer " + peer_series.error
        elif series.median and peer_series.median:
            entry["ratio"] = series.median / peer_series.median
    entry.update(extra)
    return entry


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else None


def exr_layout(path):
    """An EXR's pixel types and compression as oiiotool reads them, e.g. ("half", "zip"); None each where
    unknown."""
    if not os.path.exists(path):
        return None, None
    done = subprocess.run(["oiiotool", "--info", "-v", path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    text = done.stdout.decode(errors="replace")
    pixel = re.search(r"\d+ channel, ([\w/]+) openexr", text)
    compression = re.search(r'compression: "([^"]*)"', text)
    return pixel.group(1) if pixel else None, compression.group(1) if compression else None


def single_frames(fmt, size, filters, runs, options, channels):
    """Every filter on one frame of `size` in format `fmt`, beside the format's peer, round by round."""
    name = f"frame-{size}"
    source = input_path(name, fmt)
    commands = []
    if fmt == "exr":
        peer, peer_target, goal = "oiiotool IN -o OUT", os.path.join(OUT, f"oiiotool-{size}.exr"), EXR_GOAL
        commands.append(Command("peer", ["oiiotool", source, "-o", peer_target], outputs=[peer_target]))
    else:
        peer, peer_target, goal = "OpenCV imread+imwrite", os.path.join(OUT, f"opencv-{size}.png"), PNG_GOAL
        commands.append(Command("peer", ["/usr/bin/python3", OPENCV_COPY, source, peer_target],
                                outputs=[peer_target], timed_inside=True))
    targets = {}
    for short, plugin in filters:
        targets[short] = os.path.join(OUT, f"{short}-{size}.{fmt}")
        extra = options.exr if fmt == "exr" else id_arguments(channels[short], name)
        commands.append(Command(short, run_command(plugin, source, targets[short], extra), outputs=[targets[short]]))
    series = e2e_measure.side_by_side(commands, runs)
    entries = []
    for short, _ in filters:
        entry = case(f"e2e {fmt} {short}", SIZES[size], series[short], peer, series["peer"], goal,
                     out_bytes=file_size(targets[short]), peer_out_bytes=file_size(peer_target),
                     size_goal=fmt == "png")
        if fmt == "exr":
            # Half in, half out, in the input's compression: what an oiiotool copy keeps.
            entry["out_pixel"], entry["out_compression"] = exr_layout(targets[short])
            entry["pixel_goal"] = "half"
            entry["note"] = f"out {entry['out_pixel']} {entry['out_compression']}"
        entries.append(entry)
    return entries


def sequence(fmt, runs, options, single_ms):
    """Lossy over 24 frames at 1080p in one command, beside oiiotool over the same frames; with --jobs N
    also with one worker, the rate N workers are set against."""
    frames = f"1-{SEQUENCE_FRAMES}"
    numbers = range(1, SEQUENCE_FRAMES + 1)
    source = os.path.join(INPUTS, f"seq_####.{fmt}")
    extra = ["--frames", frames] + (options.exr if fmt == "exr" else [])
    prefixes = {"peer": "oiiotool", "flthost": "flthost", "one worker": "flthost-one-worker"}
    outputs = {key: [os.path.join(OUT, f"{prefix}-seq_{n:04d}.{fmt}") for n in numbers]
               for key, prefix in prefixes.items()}
    commands = [
        Command("peer", ["oiiotool", "--frames", frames, os.path.join(INPUTS, f"seq_%04d.{fmt}"), "-o",
                         os.path.join(OUT, f"oiiotool-seq_%04d.{fmt}")], outputs=outputs["peer"]),
        Command("flthost", run_command("lossy.flt", source, os.path.join(OUT, f"flthost-seq_####.{fmt}"),
                                       extra + options.sequence), outputs=outputs["flthost"]),
    ]
    if options.sequence:
        one_worker = os.path.join(OUT, f"flthost-one-worker-seq_####.{fmt}")
        commands.append(Command("one worker", run_command("lossy.flt", source, one_worker, extra + ["--jobs", "1"]),
                                outputs=outputs["one worker"]))
    series = e2e_measure.side_by_side(commands, runs, SEQUENCE_BUDGET_S)
    fps = {key: SEQUENCE_FRAMES * 1000.0 / runs.median if runs.median else None for key, runs in series.items()}
    one_worker_fps = fps["one worker"] if options.sequence else fps["flthost"]
    scaling = fps["flthost"] / (options.jobs * one_worker_fps) if fps["flthost"] and one_worker_fps else None
    sizes = {key: [file_size(p) for p in paths] for key, paths in outputs.items()}
    note = ""
    if scaling is not None:
        note = (f"{fps['flthost']:.2f} fps with {options.jobs} jobs, {one_worker_fps:.2f} with one worker"
                f"{f', one frame alone {1000.0 / single_ms:.2f}' if single_ms else ''}: "
                f"{scaling:.2f} x jobs x one worker (goal >= {SCALING_GOAL})")
    entry = case(f"e2e sequence {fmt}", SIZES["1080p"], series["flthost"], f"oiiotool --frames {frames}",
                 series["peer"], SEQUENCE_GOAL, frames=SEQUENCE_FRAMES, jobs=options.jobs, fps=fps["flthost"],
                 peer_fps=fps["peer"], one_worker_fps=one_worker_fps, single_frame_ms=single_ms, scaling=scaling,
                 scaling_goal=SCALING_GOAL, note=note,
                 out_bytes=None if None in sizes["flthost"] else sum(sizes["flthost"]),
                 peer_out_bytes=None if None in sizes["peer"] else sum(sizes["peer"]))
    if options.sequence and series["one worker"].error:
        entry["status"] = "--jobs 1 " + series["one worker"].error
    return entry


def start_up(runs):
    plugin = os.path.join(BIN, "lossy.flt")
    env = wine_env()
    commands = [Command("peer", ["wine", os.path.join(BIN, "flthost.exe"), "info", plugin], env),
                Command("flthost", [FLTHOST, "info", plugin])]
    e2e_measure.side_by_side(commands, 1)  # the first start after a build loads everything from disk
    series = e2e_measure.side_by_side(commands, runs)
    return case("e2e start-up", (0, 0), series["flthost"], "wine flthost.exe info", series["peer"], START_UP_GOAL)


def memory(fmt, channels):
    """Ambient on an 8192 x 8192 frame: flthost's peak beside the bound and beside the format's peer."""
    width, height = SIZES["8k"]
    name = "frame-8k"
    source = input_path(name, fmt)
    target = os.path.join(OUT, f"memory.{fmt}")
    # Object ids take 2 bytes a pixel, material ids 1.
    id_bytes = ((2 if "object" in channels else 0) + (1 if "material" in channels else 0)) * width * height
    bound = int(1.5 * 8 * width * height + id_bytes + 64 * e2e_report.MIB)
    if fmt == "exr":
        peer_target = os.path.join(OUT, "oiiotool-memory.exr")
        peer, peer_command = "oiiotool IN -o OUT", ["oiiotool", source, "-o", peer_target]
        extra = []
    else:
        peer_target = os.path.join(OUT, "opencv-memory.png")
        peer, peer_command = "OpenCV imread+imwrite", ["/usr/bin/python3", OPENCV_COPY, source, peer_target]
        extra = id_arguments(channels, name)
    series = e2e_measure.side_by_side(
        [Command("flthost", run_command("Korvo-Ambient.flt", source, target, extra), outputs=[target]),
         Command("peer", peer_command, outputs=[peer_target], timed_inside=fmt == "png")], 1)
    entry = case(f"e2e memory {fmt}", SIZES["8k"], series["flthost"], peer, series["peer"], MEMORY_GOAL,
                 bound_bytes=bound,
                 note=f"ratio = peak / bound, {bound / e2e_report.MIB:.0f} MiB = 1.5 x 8WH + id channels + 64 MiB")
    entry["ratio"] = entry["peak_bytes"] / bound if entry["peak_bytes"] else None
    return entry


def main():
    parser = argparse.ArgumentParser(description="flthost end to end, beside oiiotool and OpenCV")
    parser.add_argument("--json", default=os.path.join(ROOT, "build", "bench.json"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="", help="only the cases whose name holds this text")
    args = parser.parse_args()
    runs = max(1, args.runs)
    wanted = lambda name: args.only in name  # noqa: E731

    os.makedirs(OUT, exist_ok=True)
    frames = [("frame-4k", 3840, 2160, 0, ("png", "exr")), ("frame-1080p", 1920, 1080, 0, ("png", "exr"))]
    frames += [(f"seq_{n:04d}", 1920, 1080, n, ("png", "exr")) for n in range(1, SEQUENCE_FRAMES + 1)]
    if wanted("e2e memory"):
        frames.append(("frame-8k", 8192, 8192, 0, ("png", "exr")))
    print("e2e: making the input files (once)", flush=True)
    e2e_inputs.ensure(INPUTS, frames)

    options = Options(flthost_help())
    channels = {short: required_channels(os.path.join(BIN, plugin)) for short, plugin in FILTERS}
    print(f"e2e: {runs} runs per case side by side (sequences of {SEQUENCE_FRAMES} frames: fewer after "
          f"{SEQUENCE_BUDGET_S} s), "
          f"flthost --jobs {options.jobs if options.sequence else 'not offered'}", flush=True)

    cases = []

    def add(entries):
        for entry in entries:
            cases.append(entry)
            ratio = "" if entry["ratio"] is None else f"  ratio {entry['ratio']:.2f}"
            print(f"  {entry['case']:<22} {entry['width']}x{entry['height']}  {entry['status']}{ratio}", flush=True)

    if wanted("e2e start-up"):
        add([start_up(runs)])
    for fmt in ("exr", "png"):
        chosen = [f for f in FILTERS if wanted(f"e2e {fmt} {f[0]}")]
        if chosen:
            add(single_frames(fmt, "4k", chosen, runs, options, channels))
    single_ms = {}
    for fmt in ("exr", "png"):
        if wanted(f"e2e {fmt} lossy") or wanted(f"e2e sequence {fmt}"):
            entry = single_frames(fmt, "1080p", FILTERS[:1], runs, options, channels)[0]
            single_ms[fmt] = entry["median_ms"]
            add([entry])
    for fmt in ("png", "exr"):
        if wanted(f"e2e sequence {fmt}"):
            add([sequence(fmt, runs, options, single_ms.get(fmt))])
    for fmt in ("png", "exr"):
        if wanted(f"e2e memory {fmt}"):
            add([memory(fmt, channels["ambient"])])

    e2e_report.print_table(cases)
    e2e_report.merge_json(args.json, cases)
    print(f"\nmerged into {args.json}")
    return 0 if all(c["status"] == "ok" for c in cases) else 1


if __name__ == "__main__":
    sys.exit(main())

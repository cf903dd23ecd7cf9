#!/usr/bin/python3
"""The end-to-end bench: `bin/flthost` on real files, each case beside the tool a compositor would use
instead (writing what flthost writes) and beside its floor (see e2e_floor), in one run: median of the
runs, ratio = flthost / peer, floor x = flthost / floor, peak memory, and the machine's load.

  e2e.py [--json PATH] [--runs N] [--reruns N] [--only TEXT] [--before REV]

Frames: generated ones (sky, textured hills, noisy ground, shaded objects with id passes) and a real
render (Blender's Cycles, few samples: its grain deflates as renders do), 4K as 16-bit PNG with id maps
and as half ZIP EXR with index passes. Filters: each with its defaults, and Lossy over every second
column (`lossy vertical`), which changes every row instead of blanking every second one.

Cases:
  e2e exr [render] FILTER   a 4K EXR -> EXR, beside oiiotool -i:now=1 with flthost's channels, types and
                            compression
  e2e png [render] FILTER   a 4K PNG (ids from id maps) -> PNG, beside OpenCV imread + imwrite (the frame
                            and the id maps it needs), timed inside the script and as a whole command
  e2e exr|png 1080p lossy   one 1080p frame, the rate a sequence's workers are set against
  e2e sequence png|exr      Lossy over 24 frames at 1080p in one --frames command with --jobs N (the cores),
                            beside OpenCV in a pool of N processes (PNG) or GNU parallel -j N oiiotool (EXR);
                            with --jobs 1 too, for the scaling
  e2e start-up [idle|cold]  see e2e_startup
  e2e memory png|exr        8192 x 8192, Ambient: peak memory beside 1.5 x 8WH + id channels + 64 MiB

Goals (printed beside the measured ratios with PASS or MISS; a miss fails nothing):
  every single 4K frame   at most 1.25 x its floor and at most 0.7 x its fair peer
  sequences               at most 1.3 x their floor; with --jobs N at least 0.7 x N x one worker's rate
  start-up                at most 1.2 x plain wine warm; after 3 s idle at most 1.1 x the same run warm;
                          cold at most 1.1 x plain wine cold
  memory                  peak at most the bound

A case whose runs other processes disturbed (more than half the cores busy, see e2e_load) is run again,
up to --reruns times, and the quietest attempt kept; every row shows its load.

--before REV: the build of an earlier commit (e2e_before, built once into build/before-HASH) runs every
case's flthost command too, in the same rounds, alternating with the current one: columns `before` (ms)
and `after/before`; "n/a" where it cannot run the command (an option its --help lacks, or a failed run),
and the note says how its output differs from flthost's where it does."""

import argparse
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_before  # noqa: E402
import e2e_cases  # noqa: E402
import e2e_inputs  # noqa: E402
import e2e_load  # noqa: E402
import e2e_report  # noqa: E402
import e2e_settings  # noqa: E402
import e2e_startup  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
FLTHOST = os.path.join(ROOT, "bin", "flthost")
WORK = os.path.join(ROOT, "build", "bench-e2e")
INPUTS = os.path.join(WORK, "inputs")
RENDER_SAMPLES = 16


def filter_times(json_path, names):
    """bench.exe's median milliseconds of each named case on 3840 x 2160, from its JSON, or from a short
    run of its own where the JSON lacks one."""
    def read(path):
        if not os.path.exists(path):
            return {}
        with open(path) as source:
            return {c["case"]: c["median_ms"] for c in json.load(source)
                    if c.get("width") == 3840 and c.get("height") == 2160 and c.get("median_ms")}
    times = read(json_path)
    missing = [n for n in names if n not in times]
    if missing:
        own = os.path.join(WORK, "bench-filters.json")
        for name in missing:
            subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), os.path.join(BIN, "bench.exe"), "--runs", "3",
                            "--only", name, "--json", own], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            times.update({k: v for k, v in read(own).items() if k == name})
    return times


def make_inputs(wanted):
    frames = [("frame-4k", 3840, 2160, 0, ("png", "exr")), ("frame-1080p", 1920, 1080, 0, ("png", "exr"))]
    frames += [(f"seq_{n:04d}", 1920, 1080, n, ("png", "exr")) for n in range(1, e2e_cases.SEQUENCE_FRAMES + 1)]
    if wanted("e2e memory png") or wanted("e2e memory exr"):
        frames.append(("frame-8k", 8192, 8192, 0, ("png", "exr")))
    print("e2e: making the input files (once)", flush=True)
    e2e_inputs.ensure(INPUTS, frames)
    if wanted("render"):
        e2e_inputs.ensure_render(INPUTS, "render-4k", 3840, 2160, RENDER_SAMPLES)


def start_up_cases(runs, reruns, wanted, before):
    entries = []
    names = [n for n in ("e2e start-up", "e2e start-up idle", "e2e start-up cold") if wanted(n)]
    if not names:
        return entries
    start_up = e2e_startup.StartUp(ROOT, FLTHOST, os.path.join(BIN, "lossy.flt"), runs, before)
    steps = {"e2e start-up": start_up.warm, "e2e start-up idle": start_up.idle, "e2e start-up cold": start_up.cold}
    for name in names:
        entries += e2e_load.guarded(steps[name], reruns)
    start_up.close()
    return entries


def main():
    parser = argparse.ArgumentParser(description="flthost end to end, beside oiiotool and OpenCV and its floor")
    parser.add_argument("--json", default=os.path.join(ROOT, "build", "bench.json"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--reruns", type=int, default=2, help="reruns of a case other processes disturbed")
    parser.add_argument("--only", default="", help="only the cases whose name holds this text")
    parser.add_argument("--before", metavar="REV", help="an earlier commit whose build runs beside flthost")
    args = parser.parse_args()
    runs, reruns = max(1, args.runs), max(0, args.reruns)
    wanted = lambda name: args.only in name  # noqa: E731

    make_inputs(lambda name: any(args.only in case for case in e2e_cases.names() if name in case))
    variants = e2e_settings.write_variants(INPUTS)
    before = None
    if args.before is not None:
        try:
            before = e2e_before.load(args.before, e2e_cases.wine_env(ROOT)["WINEPREFIX"], ROOT,
                                     lambda text: print(f"e2e: {text}", flush=True))
        except e2e_before.Unbuilt as failure:
            print(f"e2e: {failure}", file=sys.stderr)
            return 2
    bench = e2e_cases.Bench(ROOT, FLTHOST, BIN, WORK, variants, runs, before)
    bench.filter_ms = filter_times(args.json, [name for name, _, _ in bench.filters])
    cores = os.cpu_count() or 1
    print(f"e2e: {runs} runs per case side by side, up to {reruns} reruns above {cores / 2:.1f} busy cores; "
          f"flthost --jobs {bench.options.jobs}; a warm Wine start of nothing {bench.start_ms:.0f} ms; "
          f"load {e2e_load.load_average():.1f} on {cores} cores", flush=True)
    if before:
        print(f"e2e: beside the build of {before.rev} ({before.tree}), alternating run by run", flush=True)

    cases = []

    def add(entries):
        for entry in entries:
            cases.append(entry)
            ratio = "" if entry["ratio"] is None else f"  ratio {entry['ratio']:.2f}"
            floor = "" if entry.get("floor_ratio") is None else f"  floor x {entry['floor_ratio']:.2f}"
            load = e2e_load.describe(entry["load"]) if entry.get("load") else ""
            earlier = ""
            if "before_rev" in entry:
                earlier = "  before n/a" if entry["before_ratio"] is None else \
                    f"  after/before {entry['before_ratio']:.2f}"
            print(f"  {entry['case']:<28} {entry['width']}x{entry['height']}  {entry['status']}{ratio}{floor}"
                  f"{earlier}  {load}", flush=True)

    add(start_up_cases(runs, reruns, wanted, before))
    for kind in ("", "render "):
        for fmt in ("exr", "png"):
            chosen = [f for f in bench.filters if wanted(f"e2e {fmt} {kind}{f[0]}")]
            if chosen:
                add(e2e_load.guarded(lambda: bench.single_frames(fmt, kind, "4k", chosen), reruns))
    for fmt in ("exr", "png"):
        if wanted(f"e2e {fmt} 1080p lossy") or wanted(f"e2e sequence {fmt}"):
            entries = e2e_load.guarded(lambda: bench.single_frames(fmt, "", "1080p", bench.filters[:1]), reruns)
            bench.single_ms[fmt] = entries[0]["median_ms"]
            add(entries)
    for fmt in ("png", "exr"):
        if wanted(f"e2e sequence {fmt}"):
            add(e2e_load.guarded(lambda: [bench.sequence(fmt)], reruns))
    for fmt in ("png", "exr"):
        if wanted(f"e2e memory {fmt}"):
            add(e2e_load.guarded(lambda: [bench.memory(fmt)], reruns))

    e2e_report.print_table(cases)
    e2e_report.merge_json(args.json, cases)
    print(f"\nmerged into {args.json}")
    return 0 if all(c["status"] == "ok" for c in cases) else 1


if __name__ == "__main__":
    sys.exit(main())

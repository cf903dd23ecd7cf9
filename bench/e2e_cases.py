"""The end-to-end bench's frame cases: one frame per filter beside its peer and floor, sequences, memory."""

import os
import re
import subprocess

import e2e_before
import e2e_floor
import e2e_measure
import e2e_peers
import e2e_report
from e2e_measure import Command

SEQUENCE_FRAMES = 24
SEQUENCE_BUDGET_S = 90  # each run is already 24 frames: fewer runs once the rounds take this long
FILTERS = [("lossy", "lossy.flt"), ("outline", "Outline.flt"), ("ambient", "Korvo-Ambient.flt"),
           ("crunch", "Korvo-Crunch.flt")]
SIZES = {"4k": (3840, 2160), "1080p": (1920, 1080), "8k": (8192, 8192)}


def names():
    """Every case's name (what --only picks from)."""
    filters = [f for f, _ in FILTERS] + ["lossy vertical"]
    found = [f"e2e start-up{s}" for s in ("", " idle", " cold")]
    found += [f"e2e {fmt} {kind}{f}" for fmt in ("exr", "png") for kind in ("", "render ") for f in filters]
    found += [f"e2e {fmt} 1080p lossy" for fmt in ("exr", "png")]
    return found + [f"e2e {what} {fmt}" for what in ("sequence", "memory") for fmt in ("png", "exr")]


def wine_env(root):
    """The environment bin/flthost gives Wine (the project's prefix, quiet), for plain `wine`."""
    dump = subprocess.run(["bash", "-c", 'source "$1/scripts/lib/wine.sh" && env -0', "bash", root], check=True,
                          stdout=subprocess.PIPE).stdout
    return dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else None


class Options:
    """flthost options that exist only in some versions: passed when `--help` lists them."""

    def __init__(self, help_text):
        self.jobs = os.cpu_count() if "--jobs" in help_text else 1
        self.sequence = ["--jobs", str(self.jobs)] if "--jobs" in help_text else []
        self.exr = ["--exr-pixel", "half"] if "--exr-pixel" in help_text else []


class Bench:
    def __init__(self, root, flthost, bin_folder, work, variants, runs, before=None):
        self.flthost, self.bin, self.runs = flthost, bin_folder, runs
        self.before = before  # an e2e_before.Before run beside flthost, or None
        self.inputs, self.out = os.path.join(work, "inputs"), os.path.join(work, "out")
        os.makedirs(self.out, exist_ok=True)
        self.cores = os.cpu_count() or 1
        help_text = subprocess.run([flthost, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT).stdout.decode(errors="replace")
        self.options = Options(help_text)
        # (name, plug-in, --settings file or None)
        self.filters = [(name, plugin, None) for name, plugin in FILTERS]
        self.filters += [(name, plugin, path) for name, (plugin, path) in variants.items()]
        self.channels = {plugin: self._required(plugin) for _, plugin, _ in self.filters}
        self.start_ms = self._nothing_ms(root)
        self.filter_ms = {}
        self.single_ms = {}

    def _required(self, plugin):
        """The id channels a plug-in asks for, from `flthost info`: a set of "object" and "material"."""
        done = subprocess.run([self.flthost, "info", os.path.join(self.bin, plugin)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        match = re.search(r"channels required:.*\(mask (\d+)\)", done.stdout.decode(errors="replace"))
        mask = int(match.group(1)) if match else 0
        return {name for name, bit in (("object", 4), ("material", 2)) if mask & bit}

    def _nothing_ms(self, root):
        """The fastest warm Wine start of a program that does nothing."""
        command = Command("nothing", ["wine", os.path.join(self.bin, "do_nothing.exe")], wine_env(root))
        series = e2e_measure.side_by_side([command], 6)["nothing"]
        if series.error:
            raise RuntimeError(f"wine do_nothing.exe: {series.error}")
        return series.minimum

    def input_path(self, name, suffix):
        return os.path.join(self.inputs, f"{name}.{suffix}")

    def id_files(self, plugin, name):
        return [self.input_path(name, f"{kind}-ids.png") for kind in ("object", "material")
                if kind in self.channels[plugin]]

    def run_command(self, plugin, source, target, extra):
        return [self.flthost, "run", os.path.join(self.bin, plugin), "--in", source, "--out", target] + extra

    def filter_time(self, name, width, height):
        ms = self.filter_ms.get(name)
        return None if ms is None else ms * width * height / (3840 * 2160)

    def _extra(self, fmt, frame, plugin, settings):
        return (["--settings", settings] if settings else []) + \
            (self.options.exr if fmt == "exr" else [a for path in self.id_files(plugin, frame)
                                                    for a in (_id_option(path), path)])

    def _flthost_commands(self, fmt, frame, filters):
        source, commands, targets = self.input_path(frame, fmt), [], {}
        for name, plugin, settings in filters:
            targets[name] = os.path.join(self.out, f"{frame}-{name.replace(' ', '-')}.{fmt}")
            extra = self._extra(fmt, frame, plugin, settings)
            commands.append(Command(name, self.run_command(plugin, source, targets[name], extra),
                                    outputs=[targets[name]]))
        return source, commands, targets

    def _before_command(self, key, plugin, source, target, extra):
        """The earlier build's run of the same job: (Command, None), or (None, why it cannot run it)."""
        if not self.before:
            return None, None
        reason = self.before.lacks(extra)
        if reason:
            return None, reason
        return Command(key, self.before.run_command(plugin, source, target, extra), self.before.env,
                       outputs=[target]), None

    def _before_commands(self, fmt, frame, source, filters):
        """{filter: (Command or None, why not)} of the earlier build, each writing a file of its own."""
        found = {}
        for name, plugin, settings in filters:
            target = os.path.join(self.out, f"{frame}-{name.replace(' ', '-')}-before.{fmt}")
            found[name] = self._before_command(f"before {name}", plugin, source, target,
                                               self._extra(fmt, frame, plugin, settings))
        return found

    def _set_before(self, case, fmt, found, series, after_output):
        """The earlier build's figures in `case`, and how its output differs from flthost's."""
        if not self.before:
            return
        command, reason = found
        run = series.get(command.key) if command else None
        note = None
        if run is not None and not run.error:
            describe = (lambda p: e2e_before.exr_text(e2e_peers.exr_layout(p))) if fmt == "exr" \
                else e2e_before.png_layout
            note = e2e_before.difference(describe(command.outputs[0]), describe(after_output))
        e2e_report.set_before(case, self.before.rev, run, reason, note)
        if run is not None and not run.error:
            sizes = [file_size(path) for path in command.outputs]
            case["before_out_bytes"] = None if None in sizes else sum(sizes)

    def _peer_commands(self, fmt, frame, source, filters, targets):
        """The peer of each filter: {filter: Command}; PNG peers read the id maps their filter needs."""
        peers = {}
        for name, plugin, _ in filters:
            if fmt == "exr":
                target = os.path.join(self.out, f"{frame}-oiiotool.exr")
                argv = e2e_peers.exr_command(source, target, targets[name])
                key = "oiiotool"
            else:
                ids = self.id_files(plugin, frame)
                target = os.path.join(self.out, f"{frame}-opencv{len(ids)}.png")
                argv, key = e2e_peers.opencv_command(source, target, ids), f"opencv {len(ids)}"
            if argv is None:
                raise RuntimeError(f"no peer command writes what flthost wrote to {targets[name]}")
            peers[name] = Command(key, argv, outputs=[target], timed_inside=fmt == "png")
        return peers

    def single_frames(self, fmt, kind, size, filters):
        """Every filter of `filters` on one frame, beside its peer and its floor, round by round."""
        frame = ("render-" if kind else "frame-") + size
        width, height = SIZES[size]
        source, commands, targets = self._flthost_commands(fmt, frame, filters)
        e2e_measure.side_by_side(commands, 1)  # the files flthost writes, which the peers match
        peers = self._peer_commands(fmt, frame, source, filters, targets)
        distinct = list({c.key: c for c in peers.values()}.values())
        before = self._before_commands(fmt, frame, source, filters)
        series = e2e_measure.side_by_side(distinct + commands + [c for c, _ in before.values() if c], self.runs)
        peer_name = "oiiotool -i:now=1" if fmt == "exr" else "OpenCV imread+imwrite"
        entries = []
        for name, plugin, _ in filters:
            peer = peers[name]
            label = peer_name + (" (+ids)" if fmt == "png" and peer.key != "opencv 0" else "")
            four_k = size == "4k"
            case = e2e_report.entry(f"e2e {fmt} {kind}{'' if four_k else size + ' '}{name}", (width, height),
                                    series[name], label, series[peer.key],
                                    e2e_report.GOALS["4k peer"] if four_k else None,
                                    out_bytes=file_size(targets[name]), peer_out_bytes=file_size(peer.outputs[0]),
                                    size_goal=fmt == "png")
            ids = self.id_files(plugin, frame) if fmt == "png" else []
            parts = e2e_floor.frame_floor(self.start_ms, source, targets[name], ids,
                                          self.filter_time(name, width, height), width, height, self.cores)
            e2e_report.set_floor(case, parts, e2e_report.GOALS["4k floor"] if four_k else None)
            if fmt == "exr":
                layout = e2e_peers.exr_layout(targets[name])
                case["out_layout"] = layout and {"channels": layout[0], "compression": layout[1]}
            self._set_before(case, fmt, before[name], series, targets[name])
            entries.append(case)
        return entries

    def _sequence_peers(self, fmt, numbers, flthost_first):
        """The sequence's peers: [(key, label, Command)], the first the one its ratio is against."""
        first, last = numbers[0], numbers[-1]
        jobs = self.options.jobs
        source = os.path.join(self.inputs, "seq_{}." + fmt)
        peers = []
        if fmt == "png":
            outputs = [os.path.join(self.out, f"opencv-seq_{n:04d}.png") for n in numbers]
            argv = e2e_peers.pool_command(first, last, jobs, os.path.join(self.inputs, "seq_%04d.png"),
                                          os.path.join(self.out, "opencv-seq_%04d.png"))
            peers.append(("pool", f"OpenCV Pool({jobs})", Command("pool", argv, outputs=outputs, timed_inside=True)))
            layout = []
        else:
            probe = e2e_peers.exr_command(source.format("0001"), os.path.join(self.out, "probe.exr"), flthost_first)
            if probe is None:
                raise RuntimeError(f"no oiiotool command writes what flthost wrote to {flthost_first}")
            layout = e2e_peers.exr_layout_args(probe)
        outputs = [os.path.join(self.out, f"oiiotool-seq_{n:04d}.{fmt}") for n in numbers]
        argv = e2e_peers.parallel_command(numbers, jobs, source, os.path.join(self.out, "oiiotool-seq_{}." + fmt),
                                          layout)
        peers.append(("parallel", f"parallel -j {jobs} oiiotool", Command("parallel", argv, outputs=outputs)))
        return peers

    def sequence(self, fmt):
        """Lossy over 24 frames at 1080p in one command, beside its peers and its floor; with --jobs N also
        with one worker, the rate N workers are set against."""
        numbers = list(range(1, SEQUENCE_FRAMES + 1))
        frames = f"1-{SEQUENCE_FRAMES}"
        extra = ["--frames", frames] + (self.options.exr if fmt == "exr" else [])
        source = os.path.join(self.inputs, f"seq_####.{fmt}")
        mine = {key: [os.path.join(self.out, f"{prefix}-seq_{n:04d}.{fmt}") for n in numbers]
                for key, prefix in (("flthost", "flthost"), ("one worker", "flthost-one-worker"))}
        commands = [Command("flthost", self.run_command("lossy.flt", source, os.path.join(
            self.out, f"flthost-seq_####.{fmt}"), extra + self.options.sequence), outputs=mine["flthost"])]
        if self.options.sequence:
            commands.append(Command("one worker", self.run_command("lossy.flt", source, os.path.join(
                self.out, f"flthost-one-worker-seq_####.{fmt}"), extra + ["--jobs", "1"]), outputs=mine["one worker"]))
        e2e_measure.side_by_side(commands[:1], 1)
        peers = self._sequence_peers(fmt, numbers, mine["flthost"][0])
        before = self._before_command("before", "lossy.flt", source, os.path.join(
            self.out, f"before-seq_####.{fmt}"), extra + self.options.sequence)
        if before[0]:
            before = (before[0]._replace(outputs=[os.path.join(self.out, f"before-seq_{n:04d}.{fmt}")
                                                  for n in numbers]), None)
        series = e2e_measure.side_by_side([p[2] for p in peers] + commands + ([before[0]] if before[0] else []),
                                          self.runs, SEQUENCE_BUDGET_S)
        case = self._sequence_entry(fmt, numbers, series, peers, mine)
        self._set_before(case, fmt, before, series, mine["flthost"][0])
        return case

    def _sequence_entry(self, fmt, numbers, series, peers, mine):
        fps = {key: SEQUENCE_FRAMES * 1000.0 / s.median if s.median else None for key, s in series.items()}
        one_worker_fps = fps["one worker"] if self.options.sequence else fps["flthost"]
        jobs = self.options.jobs
        scaling = fps["flthost"] / (jobs * one_worker_fps) if fps["flthost"] and one_worker_fps else None
        single_ms = self.single_ms.get(fmt)
        note = ""
        if scaling is not None:
            note = (f"{fps['flthost']:.1f} fps with {jobs} jobs, {one_worker_fps:.2f} with one worker"
                    f"{f', one frame alone {1000.0 / single_ms:.2f}' if single_ms else ''}: scaling {scaling:.2f}")
        for key, label, _ in peers[1:]:
            if series[key].median:
                note += f"; {label} {series[key].median:.0f} ms"
        key, label, peer = peers[0]
        sizes = [file_size(p) for p in mine["flthost"]]
        peer_sizes = [file_size(p) for p in peer.outputs]
        case = e2e_report.entry(f"e2e sequence {fmt}", SIZES["1080p"], series["flthost"], label, series[key], None,
                                frames=SEQUENCE_FRAMES, jobs=jobs, fps=fps["flthost"], peer_fps=fps[key],
                                one_worker_fps=one_worker_fps, single_frame_ms=single_ms, scaling=scaling,
                                scaling_goal=e2e_report.SCALING_GOAL, note=note,
                                out_bytes=None if None in sizes else sum(sizes),
                                peer_out_bytes=None if None in peer_sizes else sum(peer_sizes))
        if self.options.sequence and series["one worker"].error:
            case["status"] = "--jobs 1 " + series["one worker"].error
        for key, _, _ in peers[1:]:
            if series[key].error:
                case["status"] = f"{key} {series[key].error}"
        pairs = list(zip([os.path.join(self.inputs, f"seq_{n:04d}.{fmt}") for n in numbers], mine["flthost"]))
        parts = e2e_floor.sequence_floor(self.start_ms, pairs, self.filter_time("lossy", 1920, 1080), 1920, 1080,
                                         self.cores)
        e2e_report.set_floor(case, parts, e2e_report.GOALS["sequence floor"])
        return case

    def memory(self, fmt):
        """Ambient on an 8192 x 8192 frame: flthost's peak beside the bound and beside the format's peer."""
        width, height = SIZES["8k"]
        plugin, frame = "Korvo-Ambient.flt", "frame-8k"
        source, target = self.input_path(frame, fmt), os.path.join(self.out, f"memory.{fmt}")
        channels = self.channels[plugin]
        # Object ids take 2 bytes a pixel, material ids 1.
        id_bytes = ((2 if "object" in channels else 0) + (1 if "material" in channels else 0)) * width * height
        bound = int(1.5 * 8 * width * height + id_bytes + 64 * e2e_report.MIB)
        ids = self.id_files(plugin, frame) if fmt == "png" else []
        extra = [a for path in ids for a in (_id_option(path), path)]
        before = self._before_command("before", plugin, source, os.path.join(self.out, f"memory-before.{fmt}"),
                                      extra)
        measured = e2e_measure.side_by_side(
            [Command("flthost", self.run_command(plugin, source, target, extra), outputs=[target])] +
            ([before[0]] if before[0] else []), 1)
        mine = measured["flthost"]
        peer_target = os.path.join(self.out, f"peer-memory.{fmt}")
        if fmt == "exr":
            peer, argv = "oiiotool -i:now=1", e2e_peers.exr_command(source, peer_target, target)
        else:
            peer, argv = "OpenCV imread+imwrite (+ids)", e2e_peers.opencv_command(source, peer_target, ids)
        theirs = e2e_measure.side_by_side([Command("peer", argv or ["false"], outputs=[peer_target],
                                                   timed_inside=fmt == "png")], 1)["peer"]
        case = e2e_report.entry(f"e2e memory {fmt}", SIZES["8k"], mine, peer, theirs, e2e_report.GOALS["memory"],
                                bound_bytes=bound, note=f"ratio = peak / bound, {bound / e2e_report.MIB:.0f} MiB = "
                                "1.5 x 8WH + id channels + 64 MiB")
        case["ratio"] = case["peak_bytes"] / bound if case["peak_bytes"] else None
        self._set_before(case, fmt, before, measured, target)
        if case.get("before_peak_bytes"):
            peak = f"before's peak {case['before_peak_bytes'] / e2e_report.MIB:.0f} MiB"
            case["before_note"] = "; ".join(n for n in (peak, case["before_note"]) if n)
        return case


def _id_option(path):
    return "--object-ids" if path.endswith("object-ids.png") else "--material-ids"

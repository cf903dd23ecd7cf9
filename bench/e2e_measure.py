"""Running one command of the end-to-end bench: its wall time and its peak memory.

Peak memory is what `/usr/bin/time -f %M` reports: the kernel's peak resident set (ru_maxrss) of the
largest process of the command's tree, taken when the command ends. For `bin/flthost` that is the Wine
process that runs flthost.exe; the figure is exact to the page, with nothing missed between samples as
polling VmHWM would risk. Wine's server and services run detached from the command and hold no pixels;
they are not counted. The command is started by `time`, not by this script: the kernel carries a
process's peak across fork and exec, so a child forked from this (large) Python process would report
at least this process's own size."""

import os
import statistics
import subprocess
import tempfile
import time


class Failed(Exception):
    pass


def run(command, env=None, outputs=()):
    """Runs `command` once; returns (milliseconds, peak bytes, processor milliseconds: user and system, of
    every process of the tree that was waited for). Removes `outputs` first, so that every run
    writes new files. Raises Failed with the command's first line of stderr when it does not exit 0."""
    for path in outputs:
        if os.path.exists(path):
            os.remove(path)
    with tempfile.NamedTemporaryFile("r", prefix="e2e-peak-") as peak, \
            tempfile.TemporaryFile("w+b", prefix="e2e-stderr-") as errors:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M %U %S", "-o", peak.name] + command, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        elapsed = (time.perf_counter() - start) * 1000.0
        if status != 0:
            errors.seek(0)
            lines = errors.read().decode(errors="replace").strip().splitlines()
            raise Failed(f"exit {status}: {lines[0] if lines else 'nothing on stderr'}")
        kib, user, system = peak.read().strip().splitlines()[-1].split()
    return elapsed, int(kib) * 1024, (float(user) + float(system)) * 1000.0


class Series:
    """The runs of one command: times, processor times, the highest peak, and what went wrong."""

    def __init__(self):
        self.times = []
        self.cpu_times = []
        self.peak = 0
        self.error = None

    def add(self, command, env=None, outputs=()):
        if self.error:
            return
        try:
            elapsed, peak, cpu = run(command, env, outputs)
        except Failed as failure:
            self.error = str(failure)
            return
        self.times.append(elapsed)
        self.cpu_times.append(cpu)
        self.peak = max(self.peak, peak)

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None

    @property
    def cpu_median(self):
        return statistics.median(self.cpu_times) if self.cpu_times else None

    @property
    def minimum(self):
        return min(self.times) if self.times else None


def side_by_side(commands, runs, budget_s=None):
    """Runs every (key, command, env, outputs) of `commands` once per round, so that the machine's drift
    reaches each alike: `runs` rounds, or fewer once the rounds have taken `budget_s` seconds.
    Returns {key: Series}."""
    series = {key: Series() for key, _, _, _ in commands}
    start = time.perf_counter()
    for _ in range(runs):
        for key, command, env, outputs in commands:
            series[key].add(command, env, outputs)
        if budget_s is not None and time.perf_counter() - start >= budget_s:
            break
    return series

"""Running one command of the end-to-end bench: its wall time and its peak memory.

Peak memory is what `/usr/bin/time -f %M` reports: the kernel's peak resident set (ru_maxrss) of the
largest process of the command's tree, taken when the command ends. For `bin/flthost` that is the Wine
process that runs flthost.exe; the figure is exact to the page, with nothing missed between samples as
polling VmHWM would risk. Wine's server and services run detached from the command and hold no pixels;
they are not counted. The command is started by `time`, not by this script: the kernel carries a
process's peak across fork and exec, so a child forked from this (large) Python process would report
at least this process's own size."""

import collections
import os
import statistics
import subprocess
import tempfile
import time


class Failed(Exception):
    pass


# One command of a round. timed_inside: the command prints the milliseconds of its own work as the last
# line of stdout (a library called in a script, whose interpreter's start is not the library's), and
# that is its time; the whole command's time is kept beside it. before: called ahead of each run, untimed
# (a pause, a server stopped).
Command = collections.namedtuple("Command", "key argv env outputs timed_inside before",
                                 defaults=(None, (), False, None))


def run(command, env=None, outputs=()):
    """Runs `command` once; returns (milliseconds, peak bytes, processor milliseconds: user and system, of
    every process of the tree that was waited for, its stdout). Removes `outputs` first, so that every
    run writes new files. Raises Failed with the command's first line of stderr when it does not exit 0."""
    for path in outputs:
        if os.path.exists(path):
            os.remove(path)
    with tempfile.NamedTemporaryFile("r", prefix="e2e-peak-") as peak, \
            tempfile.TemporaryFile("w+b", prefix="e2e-stdout-") as output, \
            tempfile.TemporaryFile("w+b", prefix="e2e-stderr-") as errors:
        start = time.perf_counter()
        status = subprocess.call(["/usr/bin/time", "-f", "%M %U %S", "-o", peak.name] + command, env=env,
                                 stdin=subprocess.DEVNULL, stdout=output, stderr=errors)
        elapsed = (time.perf_counter() - start) * 1000.0
        if status != 0:
            errors.seek(0)
            lines = errors.read().decode(errors="replace").strip().splitlines()
            raise Failed(f"exit {status}: {lines[0] if lines else 'nothing on stderr'}")
        kib, user, system = peak.read().strip().splitlines()[-1].split()
        output.seek(0)
        text = output.read().decode(errors="replace")
    return elapsed, int(kib) * 1024, (float(user) + float(system)) * 1000.0, text


class Series:
    """The runs of one command: times, processor times, the highest peak, and what went wrong."""

    def __init__(self):
        self.times = []
        self.command_times = []
        self.cpu_times = []
        self.peak = 0
        self.error = None

    def add(self, command):
        if self.error:
            return
        if command.before:
            command.before()
        try:
            elapsed, peak, cpu, text = run(command.argv, command.env, command.outputs)
            inside = float(text.strip().splitlines()[-1]) if command.timed_inside else elapsed
        except Failed as failure:
            self.error = str(failure)
            return
        except (ValueError, IndexError):
            self.error = "no time on its last line of output"
            return
        self.times.append(inside)
        self.command_times.append(elapsed)
        self.cpu_times.append(cpu)
        self.peak = max(self.peak, peak)

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None

    @property
    def command_median(self):
        return statistics.median(self.command_times) if self.command_times else None

    @property
    def cpu_median(self):
        return statistics.median(self.cpu_times) if self.cpu_times else None

    @property
    def minimum(self):
        return min(self.times) if self.times else None


def side_by_side(commands, runs, budget_s=None):
    """Runs every Command of `commands` once per round, so that the machine's drift reaches each alike:
    `runs` rounds, or fewer once the rounds have taken `budget_s` seconds. Returns {key: Series}."""
    series = {command.key: Series() for command in commands}
    start = time.perf_counter()
    for _ in range(runs):
        for command in commands:
            series[command.key].add(command)
        if budget_s is not None and time.perf_counter() - start >= budget_s:
            break
    return series

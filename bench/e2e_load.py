"""The machine's load around each end-to-end case, and the rerun of a case that others' work disturbed.

Two figures per case: the load average (/proc/loadavg, one minute) at its start and end, and the cores
other processes kept busy while it ran: the machine's busy time (/proc/stat) less the processor time of
this script and every command it waited for, over the case's wall time. The load average lags by a
minute and counts the case's own threads (flthost keeps every core busy), so it reads high after any
heavy case of ours; the rerun goes by the others' cores. Wine's detached server and services are
counted as others: they do little while a program computes."""

import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def load_average():
    with open("/proc/loadavg") as source:
        return float(source.read().split()[0])


def busy_seconds():
    """Processor seconds every core of the machine spent not idle, since boot."""
    with open("/proc/stat") as source:
        fields = [int(v) for v in source.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)  # idle and waiting for I/O
    # guest time is already inside user time
    return (sum(fields[:8]) - idle) / CLOCK_TICKS


def own_seconds():
    """Processor seconds of this process and of every child it waited for."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


class Window:
    """The load over one attempt of a case."""

    def __init__(self):
        self.start_load = load_average()
        self.start = time.perf_counter()
        self.busy = busy_seconds()
        self.own = own_seconds()

    def close(self):
        wall = time.perf_counter() - self.start
        others = (busy_seconds() - self.busy) - (own_seconds() - self.own)
        return {"load_start": self.start_load, "load_end": load_average(),
                "others_cores": max(0.0, others / wall) if wall > 0 else None}


def describe(load):
    others = load.get("others_cores")
    text = f"load {load['load_start']:.1f}->{load['load_end']:.1f}"
    return text + ("" if others is None else f", others {others:.1f} cores")


def guarded(measure, reruns, cores=None):
    """Runs `measure()` (which returns a list of case entries), again up to `reruns` times while other
    processes kept more than half the cores busy; keeps the attempt they disturbed least and marks each of
    its entries with its load and the number of attempts."""
    cores = cores or os.cpu_count() or 1
    attempts = []
    for _ in range(reruns + 1):
        window = Window()
        entries = measure()
        load = window.close()
        attempts.append((load["others_cores"] or 0.0, entries, load))
        if load["others_cores"] is not None and load["others_cores"] <= cores / 2:
            break
        print(f"    {describe(load)}: above {cores / 2:.1f} cores"
              f"{', once more' if len(attempts) <= reruns else ', kept the quietest attempt'}", flush=True)
    _, entries, load = min(attempts, key=lambda attempt: attempt[0])
    for entry in entries:
        entry["load"] = load
        entry["attempts"] = len(attempts)
        entry["attempt_others_cores"] = [round(a[0], 2) for a in attempts]
    return entries

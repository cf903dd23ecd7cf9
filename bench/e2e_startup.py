"""The start-up cases of the end-to-end bench, in a Wine prefix of the bench's own (build/wine-bench), where
no session keeps Wine's desktop or server alive between commands, as on a user's machine:

  e2e start-up        `bin/flthost info` run back to back, beside `wine flthost.exe info` in the same prefix
  e2e start-up idle   `bin/flthost info` after 3 s without a Wine program, beside the same run warm
  e2e start-up cold   `bin/flthost info` with no Wine server for the prefix (`wineserver -k` before each
                      run), beside plain `wine flthost.exe info` cold the same way

With an earlier build (e2e_before), its `bin/flthost info` on its own plug-in runs in the same rounds, the
same way (back to back, after the pause, cold)."""

import os
import subprocess
import time

import e2e_measure
import e2e_report
from e2e_measure import Command

IDLE_S = 3


def prefix_env(root):
    """The environment of a command in the bench's own prefix (bin/flthost and plain wine alike)."""
    prefix = os.path.join(root, "build", "wine-bench")
    env = dict(os.environ, KORVO_WINEPREFIX=prefix, WINEPREFIX=prefix)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def stop_server(env):
    """Ends the bench prefix's Wine server and every Wine process of the prefix, and waits until it has."""
    subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class StartUp:
    def __init__(self, root, flthost, plugin, runs, before=None):
        self.env = prefix_env(root)
        exe = os.path.join(root, "build", "bin", "flthost.exe")
        self.flthost = [flthost, "info", plugin]
        self.wine = ["wine", exe, "info", plugin]
        self.runs = runs
        self.before = before
        self.earlier = before and before.info_command(os.path.basename(plugin))
        # The first run sets the prefix up (several seconds); the second finds everything warm.
        e2e_measure.side_by_side([Command("flthost", self.flthost, self.env), Command("wine", self.wine, self.env)],
                                 1)

    def _with_before(self, commands, before=None):
        """`commands` and, with an earlier build, its run the same way (key "before")."""
        return commands + ([Command("before", self.earlier, self.env, before=before)] if self.earlier else [])

    def _entry(self, series, *args, **extra):
        case = e2e_report.entry(*args, **extra)
        if self.before:
            e2e_report.set_before(case, self.before.rev, series["before"])
        return case

    def warm(self):
        series = e2e_measure.side_by_side(self._with_before(
            [Command("peer", self.wine, self.env), Command("flthost", self.flthost, self.env)]), self.runs)
        return [self._entry(series, "e2e start-up", (0, 0), series["flthost"], "wine flthost.exe info (warm)",
                            series["peer"], e2e_report.GOALS["start-up"])]

    def idle(self):
        pause = lambda: time.sleep(IDLE_S)  # noqa: E731
        series = e2e_measure.side_by_side(self._with_before(
            [Command("idle", self.flthost, self.env, before=pause), Command("warm", self.flthost, self.env)], pause),
            self.runs)
        return [self._entry(series, "e2e start-up idle", (0, 0), series["idle"], "the same run warm",
                            series["warm"], e2e_report.GOALS["start-up idle"], note=f"after {IDLE_S} s idle")]

    def cold(self):
        stop = lambda: stop_server(self.env)  # noqa: E731
        series = e2e_measure.side_by_side(self._with_before(
            [Command("peer", self.wine, self.env, before=stop), Command("flthost", self.flthost, self.env, before=stop)],
            stop), self.runs)
        stop_server(self.env)
        return [self._entry(series, "e2e start-up cold", (0, 0), series["flthost"], "wine flthost.exe info (cold)",
                            series["peer"], e2e_report.GOALS["start-up cold"],
                            note="no Wine server for the prefix before each run")]

    def close(self):
        stop_server(self.env)

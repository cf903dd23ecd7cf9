"""Everything the add-on asks of flthost, the batch host: where it is, and the commands it runs.

No bpy here: the functions take plain paths and bytes, so the render thread can call them too.
Arguments go to the program as a list, never through a shell, so no name in a scene changes what runs.
"""
import os
import json
import signal
import subprocess
import sys
import tempfile
import threading

ADDON_DIR = os.path.dirname(os.path.realpath(__file__))
WINDOWS = sys.platform == "win32"


CANCELLED = 3  # flthost configure's status when the dialog was closed with Cancel


class FlthostError(Exception):
    """A command that could not run or did not succeed; the text is one line for the user, status
    flthost's exit status (None when it did not start)."""

    def __init__(self, text, status=None):
        super().__init__(text)
        self.status = status


def default_command():
    """flthost.exe beside the add-on (the Windows zip), else the repository's bin/flthost."""
    bundled = os.path.join(ADDON_DIR, "flthost", "flthost.exe")
    if os.path.isfile(bundled):
        return bundled
    checkout = os.path.normpath(os.path.join(ADDON_DIR, "..", "..", "bin", "flthost"))
    return checkout if os.path.isfile(checkout) else ""


def plugin_folder(command):
    """Where the plug-ins are: beside flthost.exe, else beside the build the Linux wrapper runs."""
    if not command:
        return ""
    folder = os.path.dirname(os.path.abspath(command))
    candidates = [folder]
    exe = os.environ.get("FLTHOST_EXE")  # the wrapper's choice of build
    if exe:
        candidates.append(os.path.dirname(os.path.abspath(exe)))
    candidates.append(os.path.normpath(os.path.join(folder, "..", "build", "bin")))
    for candidate in candidates:
        if plugins_in(candidate):
            return candidate
    return folder


def plugins_in(folder):
    if not folder or not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if n.lower().endswith(".flt"))


def _hidden_console(interruptible=False):
    if not WINDOWS:
        return {}
    group = subprocess.CREATE_NEW_PROCESS_GROUP if interruptible else 0
    return {"creationflags": subprocess.CREATE_NO_WINDOW | group}


def _last_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


class Process:
    """A started flthost. Its output goes to files, not pipes: Wine's helper processes (the desktop
    process of a window) outlive the program by a second and would hold a pipe open that long."""

    def __init__(self, argv, interruptible=False):
        self.out = tempfile.TemporaryFile(mode="w+", errors="replace")
        self.err = tempfile.TemporaryFile(mode="w+", errors="replace")
        try:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                          **_hidden_console(interruptible))
        except OSError as error:
            self.close()
            raise FlthostError("cannot start flthost (%s): %s" % (argv[0], error.strerror or error)) from None

    def done(self):
        return self.popen.poll() is not None

    def wait(self, stop=None):
        """Waits for the end; returns its output, or raises with flthost's own line when it failed.
        When stop is set meanwhile, the program is interrupted as Ctrl-C does, and the wait goes on."""
        while stop is not None and self.popen.poll() is None:
            if stop.wait(0.05):
                self.interrupt()
                break
        self.popen.wait()
        try:
            self.out.seek(0)
            self.err.seek(0)
            out, err = self.out.read(), self.err.read()
        finally:
            self.close()
        if self.popen.returncode != 0:
            status = self.popen.returncode
            raise FlthostError(_last_line(err) or "flthost ended with status %d" % status, status)
        return out, err

    def interrupt(self):
        """flthost stops at the filter's next abort query and writes nothing of the frame."""
        if self.popen.poll() is None:
            self.popen.send_signal(signal.CTRL_BREAK_EVENT if WINDOWS else signal.SIGINT)

    def close(self):
        self.out.close()
        self.err.close()


def start(command, args, interruptible=False):
    """Starts flthost without waiting (dialogs)."""
    if not command:
        raise FlthostError("no flthost command set (Preferences > Add-ons > Korvo post filters, or KORVO_FLTHOST)")
    return Process([command] + list(args), interruptible)


def run(command, args):
    return start(command, args).wait()


def info(command, plugin):
    """flthost info --json: at least "name", "settings_size", "channels" and "channel_mask"."""
    out, _ = run(command, ["info", plugin, "--json"])
    try:
        return json.loads(out)
    except ValueError:
        raise FlthostError("flthost info %s gave no JSON" % plugin) from None


class Probe:
    def __init__(self, ok, text):
        self.ok, self.text = ok, text


_probes = {}


def probe(command):
    """Whether flthost runs, for the preferences: the first call starts the check on a thread of its
    own (Wine may set up its prefix for several seconds), later calls give its answer."""
    if command not in _probes:
        _probes[command] = Probe(False, "Checking that flthost runs...")

        def check():
            plugins = plugins_in(plugin_folder(command))
            try:
                if not plugins:
                    raise FlthostError("no .flt plug-ins beside it")
                run(command, ["info", os.path.join(plugin_folder(command), plugins[0])])
                _probes[command] = Probe(True, "flthost runs; %d plug-ins in %s" % (
                    len(plugins), plugin_folder(command)))
            except FlthostError as error:
                _probes[command] = Probe(False, "flthost does not run: %s" % error)
        threading.Thread(target=check, daemon=True).start()
    return _probes[command]


def _read_block(path):
    with open(path, "rb") as f:
        return f.read()


def defaults(command, plugin):
    """A new filter's settings block, byte for byte."""
    with tempfile.TemporaryDirectory(prefix="korvo-") as folder:
        path = os.path.join(folder, "block.settings")
        run(command, ["defaults", plugin, "--settings", path])
        return _read_block(path)


class Configure:
    """The plug-in's settings dialog on a copy of the block (None: the defaults); result() is the new
    block, or None on Cancel."""

    def __init__(self, command, plugin, block):
        self._folder = tempfile.TemporaryDirectory(prefix="korvo-")
        self._path = os.path.join(self._folder.name, "block.settings")
        if block is not None:
            with open(self._path, "wb") as f:
                f.write(block)
        self._before = block
        self.process = start(command, ["configure", plugin, "--settings", self._path])

    def done(self):
        return self.process.done()

    def result(self):
        try:
            try:
                self.process.wait()
            except FlthostError as error:
                if error.status != CANCELLED:
                    raise
                return None
            if not os.path.exists(self._path):
                return None
            after = _read_block(self._path)
            return None if after == self._before else after
        finally:
            self._folder.cleanup()


def _naming_block(error, settings_path):
    """flthost's line with the block's temporary file, which is gone after the run, named as the block."""
    return str(error).replace(settings_path, "the settings block")


class Step:
    """One filter of a queue as a run needs it: the plug-in file, its block in a file, its mask."""

    def __init__(self, name, plugin, settings_path, channels):
        self.name = name
        self.plugin = plugin
        self.settings_path = settings_path
        self.channels = channels


def queue_command(command, steps, frame_in, frame_out, ids):
    """The one flthost run that takes frame_in through every step into frame_out: the frame is decoded
    once, goes through each filter in turn and is encoded once. ids: the files of the object ids and of
    the material ids the queue needs (an EXR with the IndexOB / IndexMA pass, or an id map), None where
    none is needed."""
    argv = [command, "run"]
    for i, step in enumerate(steps):
        argv += (["--then"] if i else []) + [step.plugin, "--settings", step.settings_path]
    argv += ["--in", frame_in, "--out", frame_out, "--quiet"]
    objects, materials = ids or (None, None)
    if objects:
        argv += ["--object-ids", objects]
    if materials:
        argv += ["--material-ids", materials]
    return argv


class Failure:
    """Why a queue run wrote no frame: the step that failed (None when the fault is no filter's: the
    frame, the ids, the output, the program) and one line for the user; aborted when it was stopped."""

    def __init__(self, step, text, aborted=False):
        self.step, self.text, self.aborted = step, text, aborted


def run_queue(command, steps, frame_in, frame_out, ids, stop=None, extra=()):
    """Runs the queue in one flthost run; returns None when frame_out is written, else a Failure.
    frame_out is only ever written whole, by flthost's write-then-move. stop (a threading.Event) ends
    the run within a second, as Ctrl-C does: nothing of frame_out is left."""
    with tempfile.TemporaryDirectory(prefix="korvo-") as workdir:
        report = os.path.join(workdir, "report.json")
        argv = queue_command(command, steps, frame_in, frame_out, ids) + list(extra) + ["--report", report]
        try:
            start(argv[0], argv[1:], interruptible=True).wait(stop)
        except FlthostError as error:
            text = str(error)
            for step in steps:
                text = _naming_block(text, step.settings_path)
            if stop is not None and stop.is_set():
                return Failure(None, "stopped (Esc); the frame is left as it was", aborted=True)
            return _reported_failure(steps, report, text, str(error))
    return None


def _reported_failure(steps, path, text, line):
    """The failure as flthost's report names it: the frame that failed or was aborted, with its queue
    entry by index. A run refused before its first frame has none such; its line's subject is then
    the file at fault, and a queue entry's plug-in or block file names that entry."""
    try:
        with open(path, encoding="utf-8") as f:
            frames = json.load(f).get("frames") or []
    except (OSError, ValueError, AttributeError):
        frames = []
    for frame in frames:
        if isinstance(frame, dict) and frame.get("result") in ("failed", "aborted"):
            entry = frame.get("entry")
            index = entry.get("index") if isinstance(entry, dict) else None
            step = steps[index] if isinstance(index, int) and 0 <= index < len(steps) else None
            message = frame.get("message") or text
            for s in steps:
                message = _naming_block(message, s.settings_path)
            return Failure(step, message, aborted=frame.get("result") == "aborted")
    subject = line[len("flthost: "):] if line.startswith("flthost: ") else line
    for step in steps:
        if subject.startswith(step.plugin + ": ") or subject.startswith(step.settings_path + ": "):
            return Failure(step, text)
    return Failure(None, text)

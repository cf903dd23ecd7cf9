"""Everything the add-on asks of flthost, the batch host: where it is, and the commands it runs.

No bpy here: the functions take plain paths and bytes, so the render thread can call them too.
Arguments go to the program as a list, never through a shell, so no name in a scene changes what runs.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

# G-buffer channel masks, as flthost reports them.
OBJECT_IDS = 4
MATERIAL_IDS = 2

ADDON_DIR = os.path.dirname(os.path.abspath(__file__))
WINDOWS = sys.platform == "win32"


# flthost's exit status when a filter reported failure or the run was aborted.
FILTER_FAILED = 1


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


def _hidden_console():
    return {"creationflags": subprocess.CREATE_NO_WINDOW} if WINDOWS else {}


def _last_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


class Process:
    """A started flthost. Its output goes to files, not pipes: Wine's helper processes (the desktop
    process of a window) outlive the program by a second and would hold a pipe open that long."""

    def __init__(self, argv):
        self.out = tempfile.TemporaryFile(mode="w+", errors="replace")
        self.err = tempfile.TemporaryFile(mode="w+", errors="replace")
        try:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                          **_hidden_console())
        except OSError as error:
            self.close()
            raise FlthostError("cannot start flthost (%s): %s" % (argv[0], error.strerror or error)) from None

    def done(self):
        return self.popen.poll() is not None

    def wait(self):
        """Waits for the end; returns its output, or raises with flthost's own line when it failed."""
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

    def close(self):
        self.out.close()
        self.err.close()


def start(command, args):
    """Starts flthost without waiting (dialogs)."""
    if not command:
        raise FlthostError("no flthost command set (Preferences > Add-ons > Korvo post filters)")
    return Process([command] + list(args))


def run(command, args):
    return start(command, args).wait()


def info(command, plugin):
    """flthost info as a dict: 'display name', 'settings size', 'channels required', ..."""
    out, _ = run(command, ["info", plugin])
    fields = {}
    for line in out.splitlines():
        key, sep, value = line.partition(":")
        if sep:
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1]
            fields[key.strip()] = value
    return fields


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


def _tiny_png():
    """A 1 x 1 opaque black PNG: the smallest frame a filter can be run on."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0\0\0\0\xff"))
            + chunk(b"IEND", b""))


def channels_required(command, plugin, block):
    """The id channels a filter asks for with this block (its mask), found by running it on one pixel
    without ids: flthost names each channel the filter wanted and no input had. Raises when the
    block is refused."""
    with tempfile.TemporaryDirectory(prefix="korvo-") as folder:
        frame = os.path.join(folder, "probe.png")
        settings = os.path.join(folder, "block.settings")
        with open(frame, "wb") as f:
            f.write(_tiny_png())
        with open(settings, "wb") as f:
            f.write(block)
        try:
            _, err = run(command, ["run", plugin, "--in", frame, "--out", os.path.join(folder, "out.png"),
                                   "--settings", settings])
        except FlthostError as error:
            raise FlthostError(_naming_block(error, settings)) from None
    mask = 0
    if "asks for object ids" in err:
        mask |= OBJECT_IDS
    if "asks for material effects ids" in err:
        mask |= MATERIAL_IDS
    return mask


class Step:
    """One filter of a queue as a run needs it: the plug-in file, its block in a file, its mask."""

    def __init__(self, name, plugin, settings_path, channels):
        self.name = name
        self.plugin = plugin
        self.settings_path = settings_path
        self.channels = channels


def queue_command(command, steps, frame_in, frame_out, ids, log=None, exr_pixel=None):
    """The one flthost run that takes frame_in through every step into frame_out: the frame is decoded
    once, goes through each filter in turn and is encoded once. ids names the file holding the frame's
    IndexOB / IndexMA passes; log, the message log that says which filter was running; exr_pixel, the
    pixel type of an EXR frame_out ("half" or "float"; None: flthost's choice)."""
    argv = [command, "run"]
    for i, step in enumerate(steps):
        argv += (["--then"] if i else []) + [step.plugin, "--settings", step.settings_path]
    argv += ["--in", frame_in, "--out", frame_out, "--quiet"]
    mask = 0
    for step in steps:
        mask |= step.channels
    if ids and mask & OBJECT_IDS:
        argv += ["--object-ids", ids]
    if ids and mask & MATERIAL_IDS:
        argv += ["--material-ids", ids]
    if log:
        argv += ["--log-messages", log]
    if exr_pixel:
        argv += ["--exr-pixel", exr_pixel]
    return argv


# How flthost names a filter of a queue of several: "Object Outline (filter 2 of 3)".
_QUEUE_ENTRY = re.compile(r"\(filter (\d+) of (\d+)\)")


def _running_filter(log):
    """The number of the filter the message log last marked as starting ("filter K NAME"), or None."""
    number = None
    try:
        with open(log, errors="replace") as f:
            for line in f:
                if line.startswith("filter "):
                    field = line.split()[1]
                    number = int(field) if field.isdigit() else number
    except OSError:
        pass
    return number


def failing_step(steps, error, log):
    """The step a failed run names, or None when the fault is no filter's (the frame, the ids, the
    output). flthost names the filter of a queue that failed or was aborted as "(filter K of N)", a
    settings file or plug-in it could not load by its path; an abort names none, the log the filter
    that was running."""
    text = str(error)
    found = _QUEUE_ENTRY.search(text)
    number = int(found.group(1)) if found and int(found.group(2)) == len(steps) else None
    if number is None:
        for step in steps:
            if ": %s:" % step.settings_path in text or ": %s:" % step.plugin in text:
                return step
        if error.status == FILTER_FAILED:
            number = _running_filter(log) if len(steps) > 1 else 1
    return steps[number - 1] if number and 1 <= number <= len(steps) else None


def run_queue(command, steps, frame_in, frame_out, ids, exr_pixel=None):
    """Runs the queue in one flthost run; returns None when frame_out is written, else (the step that
    failed or None, one line of why). frame_out is only ever written whole, by flthost's write-then-move."""
    with tempfile.TemporaryDirectory(prefix="korvo-") as workdir:
        log = os.path.join(workdir, "messages.log")
        argv = queue_command(command, steps, frame_in, frame_out, ids, log, exr_pixel)
        try:
            start(argv[0], argv[1:]).wait()
        except FlthostError as error:
            text = str(error)
            for step in steps:
                text = _naming_block(text, step.settings_path)
            return failing_step(steps, error, log), text
    return None

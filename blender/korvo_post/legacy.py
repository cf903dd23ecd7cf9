"""What the add-on reads from an flthost that answers in sentences only (no info --json, no run
--report): its info lines, the notes of a probe run, and the names in its failure lines. An flthost that
answers in JSON never comes here."""
import os
import re
import struct
import tempfile
import zlib

from . import flthost


def info(command, plugin):
    """The lines of flthost info as the dict info --json gives."""
    out, _ = flthost.run(command, ["info", plugin])
    fields = {}
    for line in out.splitlines():
        key, sep, value = line.partition(":")
        if sep:
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1]
            fields[key.strip()] = value
    return {"name": fields.get("display name", ""), "file": os.path.basename(plugin), "path": plugin,
            "channels": channels_required(command, plugin, None)}


def channel_mask(found):
    """The mask of an info dict: its own, or the sum of the channels it names (object ids 4,
    material ids 2, the host's G-buffer masks)."""
    if "channel_mask" in found:
        return int(found["channel_mask"])
    return sum({"object_ids": 4, "material_ids": 2}.get(c, 0) for c in found.get("channels", ()))


def _tiny_png():
    """A 1 x 1 opaque black PNG: the smallest frame a filter can be run on."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0\0\0\0\xff"))
            + chunk(b"IEND", b""))


def channels_required(command, plugin, block):
    """The id channels a filter asks for with this block (None: its defaults), found by running it on
    one pixel without ids: flthost names each channel the filter wanted and no input had."""
    with tempfile.TemporaryDirectory(prefix="korvo-") as folder:
        frame = os.path.join(folder, "probe.png")
        settings = os.path.join(folder, "block.settings")
        with open(frame, "wb") as f:
            f.write(_tiny_png())
        args = ["run", plugin, "--in", frame, "--out", os.path.join(folder, "out.png")]
        if block is not None:
            with open(settings, "wb") as f:
                f.write(block)
            args += ["--settings", settings]
        try:
            _, err = flthost.run(command, args)
        except flthost.FlthostError as error:
            raise flthost.FlthostError(str(error).replace(settings, "the settings block")) from None
    return [name for name, text in (("object_ids", "asks for object ids"), ("material_ids", "asks for material "
            "effects ids")) if text in err]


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
        if error.status == flthost.FILTER_FAILED:
            number = _running_filter(log) if len(steps) > 1 else 1
    return steps[number - 1] if number and 1 <= number <= len(steps) else None



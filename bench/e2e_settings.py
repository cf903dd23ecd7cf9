"""Settings blocks for the end-to-end cases beyond the defaults, each exactly the record the filter
stores: little-endian fields back to back, as lossy/lossy_settings.h lays them out; the values the
record stores (magic, axis ids) are read from that header, where they are written once."""

import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def header_constant(header, name):
    """The integer a `inline constexpr TYPE NAME = VALUE;` line of a settings header gives NAME."""
    with open(os.path.join(ROOT, header)) as source:
        match = re.search(r"\bconstexpr\s+\w+\s+" + re.escape(name) + r"\s*=\s*(-?\d+)\s*;", source.read())
    if not match:
        raise RuntimeError(f"{header} has no constant {name}")
    return int(match.group(1))


def lossy_block(spacing, axis_name, fill=(0, 0, 0, 0)):
    """LossySettings, 20 bytes: magic, spacing, axis, fillColour (red, green, blue, alpha)."""
    header = "lossy/lossy_settings.h"
    return struct.pack("<Iii4H", header_constant(header, "kMagic"), spacing, header_constant(header, axis_name),
                       *fill)


# name: (plug-in file, block). "lossy vertical" overwrites every second column, so every row of the
# output changes (bench.exe's case of the same name times the filter alone).
VARIANTS = {
    "lossy vertical": ("lossy.flt", lambda: lossy_block(2, "kVertical")),
}


def write_variants(folder):
    """Writes every variant's block as FOLDER/NAME.settings; returns {name: (plug-in, path)}."""
    os.makedirs(folder, exist_ok=True)
    written = {}
    for name, (plugin, block) in VARIANTS.items():
        path = os.path.join(folder, name.replace(" ", "-") + ".settings")
        with open(path, "wb") as out:
            out.write(block())
        written[name] = (plugin, path)
    return written

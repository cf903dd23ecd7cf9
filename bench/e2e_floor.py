"""The floor of an end-to-end case: the least any program could spend on the same job on this machine.

  floor = a warm Wine start of a program that does nothing
        + reading the input files' bytes (from the page cache)
        + the codec's own work: zlib (the same 1.2.13 flthost links) inflating the input's streams and
          deflating the output's data at flthost's level and strategy, timed here on one core; divided
          by the cores, but a PNG frame's inflate, which is one serial stream, counted whole
        + the filter's own time in process (bench.exe's median on 3840 x 2160, scaled by pixels)
        + one copy of the 16-bit RGBA frame (8 bytes a pixel)

A sequence's floor is one start, and per frame the read and the copy (memory-bound) plus the codec's
and the filter's work divided by the cores. Each part is the fastest of a few tries: a floor, not a
typical time."""

import struct
import time
import zlib

EXR_LINES_PER_CHUNK = {0: 1, 1: 1, 2: 1, 3: 16}  # NONE, RLE, ZIPS, ZIP: the ones zlib's work covers
EXR_ZLIB = (2, 3)
EXR_ZIP_LEVEL = 4  # flthost's (OpenEXR's default)
PNG_LEVEL = 1      # flthost's default --png-level, deflated with Z_RLE


def fastest(work, tries=3):
    """The fewest milliseconds `work()` took in `tries` runs."""
    best = None
    for _ in range(tries):
        start = time.perf_counter()
        work()
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    return best


def read_ms(paths, tries=3):
    def work():
        for path in paths:
            with open(path, "rb") as source:
                source.read()
    return fastest(work, tries)


def copy_ms(width, height, tries=3):
    import numpy as np  # only here: the report and its test need no numpy
    source = np.ones(8 * width * height, np.uint8)
    target = np.zeros_like(source)
    return fastest(lambda: np.copyto(target, source), tries)


def png_stream(path):
    """The concatenated IDAT data of a PNG file: one zlib stream."""
    with open(path, "rb") as source:
        data = source.read()
    position, parts = 8, []
    while position + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        if kind == b"IDAT":
            parts.append(data[position + 8:position + 8 + length])
        position += 12 + length
    return b"".join(parts)


def _exr_attributes(data):
    """The header's attributes of a single-part EXR, and the offset of the byte after the header."""
    position, attributes = 8, {}
    while data[position] != 0:
        name_end = data.index(b"\0", position)
        type_end = data.index(b"\0", name_end + 1)
        (size,) = struct.unpack("<i", data[type_end + 1:type_end + 5])
        attributes[data[position:name_end].decode()] = data[type_end + 5:type_end + 5 + size]
        position = type_end + 5 + size
    return attributes, position + 1


def exr_chunks(path):
    """The compressed data of every chunk of a scanline EXR whose compression is zlib's (ZIPS, ZIP), or
    None for any other file."""
    with open(path, "rb") as source:
        data = source.read()
    (flags,) = struct.unpack("<I", data[4:8])
    if flags & 0x1A00:  # tiled, long names or several parts: not what the bench writes
        return None
    attributes, position = _exr_attributes(data)
    compression = attributes.get("compression", b"\0")[0]
    if compression not in EXR_ZLIB:
        return None
    _, y_min, _, y_max = struct.unpack("<4i", attributes["dataWindow"])
    count = -(-(y_max - y_min + 1) // EXR_LINES_PER_CHUNK[compression])
    offsets = struct.unpack(f"<{count}Q", data[position:position + 8 * count])
    chunks = []
    for offset in offsets:
        (size,) = struct.unpack("<i", data[offset + 4:offset + 8])
        chunks.append(data[offset + 8:offset + 8 + size])
    return chunks


def _inflate_all(streams):
    raw = []
    for stream in streams:
        try:
            raw.append(zlib.decompress(stream))
        except zlib.error:  # a chunk deflate could not shrink is stored as it is
            raw.append(stream)
    return raw


def inflate_ms(streams, tries=3):
    return fastest(lambda: _inflate_all(streams), tries)


def deflate_ms(streams, level, strategy=zlib.Z_DEFAULT_STRATEGY, tries=3):
    """Deflating again what `streams` hold: the same data at `level` and `strategy`."""
    raw = _inflate_all(streams)

    def work():
        for data in raw:
            encoder = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            encoder.compress(data)
            encoder.flush()
    return fastest(work, tries)


def codec_ms(source, target, id_files, cores, tries=3):
    """(inflate ms, deflate ms) of one frame's files, as the floor counts them, or (None, None) where
    the files are not zlib's."""
    ids = [png_stream(path) for path in id_files]
    ids_ms = inflate_ms(ids, tries) / cores if ids else 0.0
    if source.endswith(".png"):
        inflate = inflate_ms([png_stream(source)], tries) + ids_ms
    else:
        chunks = exr_chunks(source)
        inflate = None if chunks is None else inflate_ms(chunks, tries) / cores + ids_ms
    if target.endswith(".png"):
        deflate = deflate_ms([png_stream(target)], PNG_LEVEL, zlib.Z_RLE, tries) / cores
    else:
        chunks = exr_chunks(target)
        deflate = None if chunks is None else deflate_ms(chunks, EXR_ZIP_LEVEL, tries=tries) / cores
    return inflate, deflate


def total(parts):
    """The floor's milliseconds from its parts, or None when one is unknown."""
    return None if any(v is None for v in parts.values()) else sum(parts.values())


def frame_floor(start_ms, source, target, id_files, filter_ms, width, height, cores):
    """The parts of one frame's floor (a dict of milliseconds)."""
    inflate, deflate = codec_ms(source, target, id_files, cores)
    return {"start": start_ms, "read": read_ms([source] + list(id_files)), "inflate": inflate,
            "deflate": deflate, "filter": filter_ms, "copy": copy_ms(width, height)}


def sequence_floor(start_ms, frames, filter_ms, width, height, cores):
    """The parts of a sequence's floor; `frames` holds (source, target) pairs."""
    inflate = deflate = 0.0
    for source, target in frames:
        one_inflate, one_deflate = codec_ms(source, target, [], 1, tries=1)
        if one_inflate is None or one_deflate is None:
            inflate = deflate = None
            break
        inflate += one_inflate / cores
        deflate += one_deflate / cores
    return {"start": start_ms, "read": read_ms([s for s, _ in frames], 1), "inflate": inflate,
            "deflate": deflate, "filter": None if filter_ms is None else filter_ms * len(frames) / cores,
            "copy": copy_ms(width, height) * len(frames)}


def describe(parts):
    names = {"start": "start", "read": "read", "inflate": "inflate", "deflate": "deflate", "filter": "filter",
             "copy": "copy"}
    return " + ".join(f"{names[k]} {'?' if v is None else f'{v:.0f}'}" for k, v in parts.items())

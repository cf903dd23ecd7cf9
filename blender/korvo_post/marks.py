"""A filtered frame carries a mark in its own metadata, so that a resumed render never takes an
unfiltered frame for done, nor filters a frame twice. PNG: a tEXt chunk; JPEG: a comment segment;
OpenEXR: a string attribute; a format whose metadata the add-on cannot add to (TIFF): a file beside the
frame. No bpy here."""
import os
import struct
import zlib

from . import exr

KEY = "KorvoPost"


def _png_chunks(data):
    at = 8
    while at + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        yield kind, at, at + 12 + size
        at += 12 + size


def _png_marked(data):
    for kind, start, end in _png_chunks(data):
        if kind == b"tEXt" and data[start + 8:end - 4].split(b"\0", 1)[0] == KEY.encode():
            return True
    return False


def _png_with(data, text):
    chunk = _text_chunk(text)
    for kind, start, _ in _png_chunks(data):
        if kind == b"IEND":
            return data[:start] + chunk + data[start:]
    raise ValueError("a PNG without its end")


def _jpeg_marked(data):
    return (b"\xff\xfe" in data[:65536]) and (KEY.encode() + b":") in data[:65536]


def _jpeg_with(data, text):
    body = (KEY + ": " + text).encode("utf-8")[:65000]
    return data[:2] + b"\xff\xfe" + struct.pack(">H", len(body) + 2) + body + data[2:]


def sidecar(path):
    return path + ".korvo-filtered"


def is_marked(path):
    """Whether the frame file carries the mark (False for a file that cannot be read)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return False
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return _png_marked(data)
    if data[:2] == b"\xff\xd8":
        return _jpeg_marked(data)
    if data[:4] == exr.MAGIC:
        try:
            return KEY in exr.header(data)[0]
        except exr.ExrError:
            return False
    return os.path.isfile(sidecar(path))


def _png_mark_in_place(path, text):
    """The tEXt chunk written over the closing IEND chunk, and IEND after it: the rest of the file is
    not rewritten. False when the file does not end with IEND."""
    iend = struct.pack(">I", 0) + b"IEND" + struct.pack(">I", zlib.crc32(b"IEND"))
    with open(path, "r+b") as f:
        f.seek(-12, os.SEEK_END)
        if f.read(12) != iend:
            return False
        f.seek(-12, os.SEEK_END)
        f.write(_text_chunk(text) + iend)
    return True


def _text_chunk(text):
    body = KEY.encode() + b"\0" + text.encode("latin-1", "replace")
    return struct.pack(">I", len(body)) + b"tEXt" + body + struct.pack(">I", zlib.crc32(b"tEXt" + body))


def mark(path, text, final_path=None):
    """Marks the file in place (before it is moved to final_path, where a sidecar goes when the
    format has no room for one)."""
    with open(path, "rb") as f:
        head = f.read(8)
    if head == b"\x89PNG\r\n\x1a\n" and _png_mark_in_place(path, text):
        return
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        data = _png_with(data, text)
    elif data[:2] == b"\xff\xd8":
        data = _jpeg_with(data, text)
    elif data[:4] == exr.MAGIC:
        data = exr.with_string(data, KEY, text)
    else:
        with open(sidecar(final_path or path), "w", encoding="utf-8") as f:
            f.write(text + "\n")
        return
    with open(path, "wb") as f:
        f.write(data)


def unmark(final_path):
    """Forgets the sidecar of a frame that Blender writes again."""
    try:
        os.remove(sidecar(final_path))
    except FileNotFoundError:
        pass

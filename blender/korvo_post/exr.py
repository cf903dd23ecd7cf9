"""The little of OpenEXR the add-on needs itself: a header's attributes, the float channels of the
uncompressed passes file it saves, a one-channel id map, and one more string attribute in a frame.
Anything else (other compressions, tiles, several parts) is refused with ExrError. No bpy here."""
import struct

MAGIC = b"\x76\x2f\x31\x01"
MULTIPART, TILED, DEEP = 0x1000, 0x200, 0x800
PIXEL_SIZES = {0: 4, 1: 2, 2: 4}  # uint, half, float


class ExrError(Exception):
    pass


def _cstring(data, at):
    end = data.index(b"\0", at)
    return data[at:end], end + 1


def header(data):
    """(attributes {name: (type, bytes)}, offset just past the header's end byte, version flags)."""
    if data[:4] != MAGIC:
        raise ExrError("not an OpenEXR file")
    flags = struct.unpack_from("<I", data, 4)[0]
    at, attributes = 8, {}
    try:
        while data[at] != 0:
            name, at = _cstring(data, at)
            kind, at = _cstring(data, at)
            size = struct.unpack_from("<i", data, at)[0]
            attributes[name.decode("latin-1")] = (kind.decode("latin-1"), data[at + 4:at + 4 + size])
            at += 4 + size
    except (ValueError, IndexError, struct.error):
        raise ExrError("a damaged OpenEXR header") from None
    return attributes, at + 1, flags


def channels(attributes):
    """[(name, pixel type)] in the file's (sorted) order."""
    value = attributes["channels"][1]
    found, at = [], 0
    while value[at] != 0:
        name, at = _cstring(value, at)
        found.append((name.decode("utf-8", "replace"), struct.unpack_from("<i", value, at)[0]))
        at += 16
    return found


def window(attributes):
    x0, y0, x1, y1 = struct.unpack("<4i", attributes["dataWindow"][1])
    return x1 - x0 + 1, y1 - y0 + 1


def strings(attributes, prefix=""):
    return {name: value.decode("utf-8", "replace") for name, (kind, value) in attributes.items()
            if kind == "string" and name.startswith(prefix)}


def read_uncompressed(path, numpy):
    """The attributes and {channel: float32 array (height, width)} of an uncompressed scanline file."""
    with open(path, "rb") as f:
        data = f.read()
    attributes, at, flags = header(data)
    if flags & (MULTIPART | TILED | DEEP) or attributes.get("compression", ("", b"\1"))[1] != b"\0":
        raise ExrError("%s: not an uncompressed single-part scanline file" % path)
    width, height = window(attributes)
    chans = channels(attributes)
    line = sum(PIXEL_SIZES[kind] for _, kind in chans) * width
    offsets = numpy.frombuffer(data, dtype="<u8", count=height, offset=at)
    planes = {name: numpy.empty((height, width), numpy.float32) for name, _ in chans}
    for row, offset in enumerate(offsets):
        start = int(offset) + 8
        if start + line > len(data):
            raise ExrError("%s: a line past the end of the file" % path)
        for name, kind in chans:
            dtype = {0: "<u4", 1: "<f2", 2: "<f4"}[kind]
            count = width * PIXEL_SIZES[kind]
            samples = numpy.frombuffer(data, dtype=dtype, count=width, offset=start)
            planes[name][row] = samples.view(numpy.float32) if kind == 0 else samples
            start += count
    return attributes, planes


def _attribute(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value


def write_one_channel(path, name, values, numpy):
    """values (height, width) as an uncompressed float file of one channel."""
    height, width = values.shape
    box = struct.pack("<4i", 0, 0, width - 1, height - 1)
    head = MAGIC + struct.pack("<I", 2) + b"".join((
        _attribute("channels", "chlist", name.encode() + b"\0" + struct.pack("<iB3xii", 2, 0, 1, 1) + b"\0"),
        _attribute("compression", "compression", b"\0"),
        _attribute("dataWindow", "box2i", box), _attribute("displayWindow", "box2i", box),
        _attribute("lineOrder", "lineOrder", b"\0"), _attribute("pixelAspectRatio", "float", struct.pack("<f", 1)),
        _attribute("screenWindowCenter", "v2f", struct.pack("<2f", 0, 0)),
        _attribute("screenWindowWidth", "float", struct.pack("<f", 1)))) + b"\0"
    line = 8 + 4 * width
    first = len(head) + 8 * height
    table = numpy.arange(height, dtype="<u8") * line + first
    lines = numpy.zeros((height, line), numpy.uint8)
    lines[:, 0:4] = numpy.arange(height, dtype="<i4").view(numpy.uint8).reshape(height, 4)
    lines[:, 4:8] = numpy.frombuffer(struct.pack("<i", 4 * width), numpy.uint8)
    lines[:, 8:] = values.astype("<f4").view(numpy.uint8).reshape(height, 4 * width)
    with open(path, "wb") as f:
        f.write(head + table.tobytes() + lines.tobytes())


def with_string(data, name, text):
    """The file's bytes with one more (or a changed) string attribute; the chunks move by as much."""
    attributes, end, flags = header(data)
    if flags & (MULTIPART | DEEP | TILED):
        raise ExrError("a tiled file or one of several parts")
    _, height = window(attributes)
    lines_per_chunk = {3: 16, 4: 32, 5: 16, 6: 32, 7: 32, 8: 16, 9: 256}
    count = -(-height // lines_per_chunk.get(attributes["compression"][1][0], 1))
    table = struct.unpack_from("<%dQ" % count, data, end)
    head = _without(data[:end - 1], name) + _attribute(name, "string", text.encode("utf-8")) + b"\0"
    delta = len(head) - end
    return head + struct.pack("<%dQ" % count, *(o + delta for o in table)) + data[end + 8 * count:]


def _without(head, name):
    """The header's bytes (magic to the last attribute) without the attribute of that name."""
    at = 8
    while at < len(head):
        start = at
        key, at = _cstring(head, at)
        _, at = _cstring(head, at)
        at += 4 + struct.unpack_from("<i", head, at)[0]
        if key.decode("latin-1") == name:
            return head[:start] + head[at:]
    return head

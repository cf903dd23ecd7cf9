"""The end-to-end bench's input files: a rendered-looking frame (sky gradient, textured hills, noisy
ground, four shaded objects with object and material id passes), as a 16-bit RGBA PNG with its id
maps and as a half-float ZIP OpenEXR with IndexOB and IndexMA passes, the way renderers write them.

Files are made once and kept: each frame's files are reused while its stamp names this generator's
version."""

import concurrent.futures
import hashlib
import os
import subprocess

import cv2
import numpy as np

# Objects: id, material, centre (share of width and height), size (share of height), shape.
OBJECTS = [
    (1, 1, (0.30, 0.62), 0.15, "disc"),
    (2, 2, (0.55, 0.72), 0.17, "box"),
    (3, 3, (0.75, 0.56), 0.12, "ellipse"),
    (4, 1, (0.15, 0.82), 0.10, "diamond"),
]
BAND_ROWS = 512  # rows painted at a time: an 8192 x 8192 frame stays at a few hundred MB


def paint(width, height, y0, y1, frame):
    """Rows y0..y1 of frame number `frame`: float RGB and alpha in 0..1, object and material ids."""
    y = (np.arange(y0, y1, dtype=np.float32)[:, None] + 0.5) / height
    x = (np.arange(width, dtype=np.float32)[None, :] + 0.5) / width
    ones = np.ones((y1 - y0, width), np.float32)
    shift = 0.01 * frame

    # Sky: a smooth gradient.
    rgb = np.empty((y1 - y0, width, 3), np.float32)
    rgb[..., 0] = (0.20 + 0.35 * y + 0.05 * x) * ones
    rgb[..., 1] = (0.40 + 0.25 * y) * ones
    rgb[..., 2] = (0.95 - 0.35 * y + 0.03 * x) * ones

    rng = np.random.default_rng([frame, y0, width])
    # Hills: gentle texture below a wavy horizon.
    horizon = 0.45 + 0.05 * np.sin(x * 9.0 + shift) + 0.02 * np.sin(x * 31.0)
    hills = y > horizon
    texture = 0.04 * np.sin(x * 400.0 + y * 150.0) + rng.normal(0, 0.015, hills.shape).astype(np.float32)
    for c, base in enumerate((0.25, 0.45, 0.20)):
        rgb[..., c] = np.where(hills, base + texture, rgb[..., c])
    # Ground: strong noise.
    ground = y > 0.68 + 0.03 * np.sin(x * 5.0)
    noise = rng.normal(0, 0.12, (y1 - y0, width, 3)).astype(np.float32)
    for c, base in enumerate((0.45, 0.35, 0.25)):
        rgb[..., c] = np.where(ground, base + noise[..., c], rgb[..., c])

    object_ids = np.zeros((y1 - y0, width), np.uint16)
    material_ids = np.zeros((y1 - y0, width), np.uint8)
    aspect = width / height
    for oid, mid, (cx, cy), size, shape in OBJECTS:
        dx = (x - cx - shift) * aspect / size
        dy = (y - cy) / size
        if shape == "disc":
            inside = dx * dx + dy * dy < 1
        elif shape == "box":
            inside = (np.abs(dx) < 0.9) & (np.abs(dy) < 0.6)
        elif shape == "ellipse":
            inside = (dx / 1.6) ** 2 + dy * dy < 1
        else:
            inside = np.abs(dx) + np.abs(dy) < 1
        shade = np.clip(1.0 - 0.55 * np.sqrt((dx + 0.4) ** 2 + (dy + 0.4) ** 2), 0.1, 1.0)
        colour = ((0.9, 0.2, 0.15), (0.2, 0.7, 0.3), (0.25, 0.35, 0.9), (0.9, 0.8, 0.2))[oid - 1]
        for c in range(3):
            rgb[..., c] = np.where(inside, colour[c] * shade, rgb[..., c])
        object_ids[inside] = oid
        material_ids[inside] = mid

    np.clip(rgb, 0.0, 1.0, out=rgb)
    # Alpha: opaque, fading out towards the top-left corner.
    alpha = np.clip(2.5 * (x + y) - 0.1, 0.0, 1.0).astype(np.float32) * ones
    return rgb, alpha, object_ids, material_ids


def to16(values):
    return (values * 65535.0 + 0.5).astype(np.uint16)


def write_pfm_header(handle, width, height, channels):
    handle.write(b"%s\n%d %d\n-1.0\n" % (b"PF" if channels == 3 else b"Pf", width, height))


def write_frame(folder, name, width, height, frame, formats):
    """Writes NAME.png with NAME.object-ids.png and NAME.material-ids.png, and/or NAME.exr."""
    png = "png" in formats
    exr = "exr" in formats
    if png:
        bgra = np.empty((height, width, 4), np.uint16)
        object_map = np.empty((height, width), np.uint16)
        material_map = np.empty((height, width), np.uint8)
    pfm_names = [os.path.join(folder, f"{name}.{part}.pfm") for part in ("rgb", "a", "ob", "ma")]
    pfms = [open(path, "wb") for path in pfm_names] if exr else []
    for handle, channels in zip(pfms, (3, 1, 1, 1)):
        write_pfm_header(handle, width, height, channels)
    # PFM rows run bottom to top: paint the bands from the bottom.
    for y0 in reversed(range(0, height, BAND_ROWS)):
        y1 = min(height, y0 + BAND_ROWS)
        rgb, alpha, object_ids, material_ids = paint(width, height, y0, y1, frame)
        if png:
            bgra[y0:y1, :, 0] = to16(rgb[..., 2])
            bgra[y0:y1, :, 1] = to16(rgb[..., 1])
            bgra[y0:y1, :, 2] = to16(rgb[..., 0])
            bgra[y0:y1, :, 3] = to16(alpha)
            object_map[y0:y1] = object_ids
            material_map[y0:y1] = material_ids
        if exr:
            for handle, plane in zip(pfms, (rgb, alpha, object_ids, material_ids)):
                handle.write(np.ascontiguousarray(plane[::-1], dtype="<f4").tobytes())
        del rgb, alpha, object_ids, material_ids
    if png:
        for suffix, image in (("png", bgra), ("object-ids.png", object_map), ("material-ids.png", material_map)):
            if not cv2.imwrite(os.path.join(folder, f"{name}.{suffix}"), image):
                raise RuntimeError(f"cannot write {name}.{suffix}")
    if exr:
        for handle in pfms:
            handle.close()
        subprocess.run(
            ["oiiotool", pfm_names[0], pfm_names[1], "--chappend", pfm_names[2], "--chappend", pfm_names[3],
             "--chappend", "--chnames", "R,G,B,A,IndexOB,IndexMA", "-d", "half", "-d", "IndexOB=float",
             "-d", "IndexMA=float", "--compression", "zip", "-o", os.path.join(folder, f"{name}.exr")],
            check=True)
        for path in pfm_names:
            os.remove(path)


def generator_version():
    with open(__file__, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()[:16]


def _make(folder, frame):
    name, width, height, number, formats = frame
    write_frame(folder, name, width, height, number, formats)
    with open(os.path.join(folder, f"{name}.stamp"), "w") as out:
        out.write(_stamp(frame))


def _stamp(frame):
    return generator_version() + " " + repr(frame) + "\n"


def ensure(folder, frames):
    """Makes every (name, width, height, frame number, formats) of `frames` in `folder` that is missing or
    was made by another version of this generator, several at a time."""
    os.makedirs(folder, exist_ok=True)
    stale = []
    for frame in frames:
        stamp = os.path.join(folder, f"{frame[0]}.stamp")
        if not (os.path.exists(stamp) and open(stamp).read() == _stamp(frame)):
            if os.path.exists(stamp):
                os.remove(stamp)
            stale.append(frame)
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for made in pool.map(_make, [folder] * len(stale), stale):
            pass


RENDER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e_render.py")
SCENE_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "blender", "scene.py")


def _render_stamp(width, height, samples):
    digest = hashlib.sha256()
    for path in (RENDER_SCRIPT, SCENE_SCRIPT):
        with open(path, "rb") as source:
            digest.update(source.read())
    return f"{digest.hexdigest()[:16]} {width}x{height} {samples}\n"


def _id_map(source, channel, scale, pixel, target):
    """A grey PNG of one id pass whose samples are the ids themselves (oiiotool scales 0..1 to the type)."""
    subprocess.run(["oiiotool", source, "--ch", channel, "--mulc", repr(1.0 / scale), "-d", pixel, "-o", target],
                   check=True, stdin=subprocess.DEVNULL)


def ensure_render(folder, name, width, height, samples):
    """NAME.exr and NAME.png rendered by Blender (with NAME.object-ids.png and NAME.material-ids.png from
    the EXR's index passes), made once and kept while the scene and the render script stay the same."""
    os.makedirs(folder, exist_ok=True)
    stamp = os.path.join(folder, f"{name}.stamp")
    wanted = _render_stamp(width, height, samples)
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    if os.path.exists(stamp):
        os.remove(stamp)
    log = os.path.join(folder, f"{name}.blender.log")
    with open(log, "wb") as out:
        done = subprocess.run(["blender", "-b", "--factory-startup", "-noaudio", "--python-exit-code", "1", "--python",
                               RENDER_SCRIPT, "--", folder, name, str(width), str(height), str(samples)],
                              stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError(f"Blender could not render {name} (exit {done.returncode}; see {log})")
    exr = os.path.join(folder, f"{name}.exr")
    _id_map(exr, "ViewLayer.IndexOB.X", 65535, "uint16", os.path.join(folder, f"{name}.object-ids.png"))
    _id_map(exr, "ViewLayer.IndexMA.X", 255, "uint8", os.path.join(folder, f"{name}.material-ids.png"))
    with open(stamp, "w") as out:
        out.write(wanted)

"""Object and material ids from Cryptomatte, for engines without Index passes (Eevee).

The passes file holds, for each of objects and materials, the layers NAME00, NAME01, ... of (hash,
coverage) pairs and a manifest from names to hashes. Each name's hash maps to that object's or
material's pass index; a pixel takes the pass index of its highest-coverage entry (0 where nothing
covers it). The maps are written as one-channel float files, as the Index passes are. No bpy here.
"""
import json
import re

from . import exr

KINDS = {"object_ids": ("CryptoObject", "IndexOB"), "material_ids": ("CryptoMaterial", "IndexMA")}


def _manifest(attributes, layer, numpy):
    """{hash as uint32: name} of the layer ("ViewLayer.CryptoObject")."""
    texts = exr.strings(attributes, "cryptomatte/")
    for key, value in texts.items():
        if key.endswith("/name") and value == layer:
            manifest = texts.get(key[:-len("name")] + "manifest", "{}")
            return {int(h, 16): name for name, h in json.loads(manifest).items()}
    return {}


def _rank_layers(planes, kind):
    """The layer prefix ("ViewLayer.CryptoObject") and its rank layers in order, each (hash, coverage)
    plane pairs."""
    pattern = re.compile(r"^(.*%s)(\d\d)\.([rgba])$" % kind)
    found = {}
    for name in planes:
        match = pattern.match(name)
        if match:
            found.setdefault(match.group(1), {}).setdefault(int(match.group(2)), {})[match.group(3)] = name
    if not found:
        return None, []
    prefix = sorted(found)[0]
    ranks = []
    for level in sorted(found[prefix]):
        chans = found[prefix][level]
        ranks += [(planes[chans["r"]], planes[chans["g"]]), (planes[chans["b"]], planes[chans["a"]])]
    return prefix, ranks


def id_map(attributes, planes, kind, pass_indices, numpy):
    """The (height, width) float map of pass indices, or None when the file has no such layers.
    pass_indices: {name: pass index}."""
    prefix, ranks = _rank_layers(planes, kind)
    if not ranks:
        return None
    names = _manifest(attributes, prefix, numpy)
    hashes = numpy.stack([r[0] for r in ranks]).view(numpy.uint32)
    coverage = numpy.stack([r[1] for r in ranks])
    best = numpy.argmax(coverage, axis=0)
    chosen = numpy.take_along_axis(hashes, best[None], axis=0)[0]
    covered = numpy.take_along_axis(coverage, best[None], axis=0)[0] > 0
    ids = numpy.zeros(chosen.shape, numpy.float32)
    for value, name in names.items():
        if name in pass_indices:
            ids[(chosen == value) & covered] = pass_indices[name]
    return ids


def write_id_maps(passes_path, wanted, pass_indices, out_paths):
    """Writes an id map for each kind in wanted ("object_ids", "material_ids") from the passes file;
    returns {kind: path}. Raises exr.ExrError naming what is missing."""
    import numpy
    attributes, planes = exr.read_uncompressed(passes_path, numpy)
    written = {}
    for kind in wanted:
        layer, channel = KINDS[kind]
        values = id_map(attributes, planes, layer, pass_indices[kind], numpy)
        if values is None:
            raise exr.ExrError("the render has no %s pass: turn on Cryptomatte %s in the view layer" % (
                layer, "Object" if kind == "object_ids" else "Material"))
        exr.write_one_channel(out_paths[kind], channel, values, numpy)
        written[kind] = out_paths[kind]
    return written

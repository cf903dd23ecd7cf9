"""The user's data as a render must leave it, and where two states of it differ."""
import bpy


def rna_state(struct, seen=None):
    """Every property value under an RNA struct, nested structs and collections included, IDs by name."""
    seen = set() if seen is None else seen
    if struct.as_pointer() in seen:
        return "(seen)"
    seen.add(struct.as_pointer())
    state = {}
    for prop in struct.bl_rna.properties:
        name = prop.identifier
        if name == "rna_type":
            continue
        value = getattr(struct, name, None)
        if isinstance(value, bpy.types.Depsgraph):
            continue  # the evaluated state, not the user's
        if prop.type == "POINTER":
            state[name] = value.name if isinstance(value, bpy.types.ID) else (
                None if value is None else rna_state(value, seen))
        elif prop.type == "COLLECTION":
            state[name] = [item.name if isinstance(item, bpy.types.ID) else rna_state(item, seen) for item in value]
        else:
            state[name] = tuple(value) if hasattr(value, "__len__") and not isinstance(value, str) else value
    return state


def user_data(scene):
    """What a render must leave as it found it: the scene's settings, the scenes and images there are,
    and whether the file has unsaved changes."""
    images = {image.name: rna_state(image) for image in bpy.data.images}
    return {"scene": rna_state(scene), "scenes": [s.name for s in bpy.data.scenes], "images": images,
            "is_dirty": bpy.data.is_dirty}


def differences(before, after, path=""):
    """The paths ("scene.render.fps") at which two states differ."""
    if isinstance(before, dict) and isinstance(after, dict):
        return [d for key in sorted(set(before) | set(after), key=str)
                for d in differences(before.get(key), after.get(key), "%s.%s" % (path, key) if path else key)]
    if isinstance(before, list) and isinstance(after, list) and len(before) == len(after):
        return [d for i, (b, a) in enumerate(zip(before, after)) for d in differences(b, a, "%s[%d]" % (path, i))]
    return [] if before == after else ["%s: %.60r -> %.60r" % (path, before, after)]


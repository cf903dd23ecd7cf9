"""The Korvo Filter Queue panel in Output Properties."""
import os

import bpy

from . import ops, post, props, session

KIND_NAMES = {"object_ids": "object ids", "material_ids": "material ids"}
SOURCE_NAMES = {"INDEX": "the Index passes", "CRYPTOMATTE": "Cryptomatte"}


class KORVO_UL_filters(bpy.types.UIList):
    def draw_item(self, context, layout, data, item, icon, active_data, active_propname, index=0):
        row = layout.row(align=True)
        row.prop(item, "enabled", text="")
        # An operator, for the tooltip: the list shows the name, the tooltip the file.
        options = {"icon": "ERROR"} if item.problem else {}
        select = row.operator(ops.KORVO_OT_select.bl_idname, text=item.name or os.path.basename(item.plugin),
                              emboss=False, **options)
        select.index, select.file = index, item.plugin


def wrapped_labels(layout, context, text, icon="NONE"):
    """A long line over as many rows as the panel's width needs, never clipped."""
    width = context.region.width / context.preferences.system.ui_scale if context.region else 300
    for i, line in enumerate(ops.wrapped(text, int((width - 60) / 8.5))):
        layout.label(text=line, icon=icon if i == 0 else "BLANK1")


def draw_fields(layout, entry):
    """The active filter's settings as properties; a note where its own dialog gives less. Numbers
    carry their names inside the field, choices and colours have a line of their own above: nothing
    is clipped at the panel's default width."""
    shape = entry.layout()
    if shape is None:
        return
    column = layout.column(align=True)
    for f in shape["fields"]:
        name = props.property_name(shape, f)
        row = column.row(align=True)
        if f["type"] in ("choice", "colour"):
            split = row.split(factor=0.3, align=True)
            split.label(text=f["label"])
            split.prop(entry, name, text="")
        else:
            row.prop(entry, name)
        narrower = props.dialog_narrower(f)
        if narrower:
            note = column.row()
            note.alignment = "RIGHT"
            note.label(text="Its dialog: %d to %d" % narrower)


def draw_ids(layout, context, mask):
    scene = context.scene
    wanted = session.kinds(mask)
    if not wanted:
        return
    box = layout.box()
    source = post.ids_source(scene)
    split = box.split(factor=0.3, align=True)
    split.label(text="Ids")
    split.prop(scene.korvo_post, "ids_from", text="")
    wrapped_labels(box, context, "%s from %s" % (" and ".join(KIND_NAMES[k] for k in sorted(wanted)).capitalize(),
                                                SOURCE_NAMES[source]))
    missing = post.missing_passes(scene, wanted)
    if missing:
        wrapped_labels(box, context, "The %s pass is off" % " and ".join(name for _, name in missing), "ERROR")
        box.operator(ops.KORVO_OT_enable_passes.bl_idname, icon="CHECKMARK")


def draw_failures(layout, context):
    if not session.failures:
        return
    box = layout.box()
    wrapped_labels(box, context, session.summary() or "", "ERROR")
    for failure in session.failures[-5:]:
        wrapped_labels(box, context, failure.line(), "CANCEL")
    row = box.row(align=True)
    row.operator(ops.KORVO_OT_show_failures.bl_idname, text="Show All", icon="TEXT")
    row.operator(ops.KORVO_OT_clear_failures.bl_idname, text="Clear", icon="X")


class KORVO_PT_post_filters(bpy.types.Panel):
    bl_label = "Korvo Filter Queue"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "output"

    def draw_header(self, context):
        self.layout.prop(context.scene.korvo_post, "enabled", text="")

    def draw(self, context):
        layout = self.layout
        settings = context.scene.korvo_post
        # The buttons under the list, not beside it: the names get the panel's whole width.
        layout.template_list("KORVO_UL_filters", "", settings, "filters", settings, "active", rows=3)
        row = layout.row(align=True)
        row.menu(ops.KORVO_MT_add.bl_idname, icon="ADD", text="")
        row.operator(ops.KORVO_OT_remove.bl_idname, icon="REMOVE", text="")
        row.operator(ops.KORVO_OT_move.bl_idname, icon="TRIA_UP", text="").direction = "UP"
        row.operator(ops.KORVO_OT_move.bl_idname, icon="TRIA_DOWN", text="").direction = "DOWN"

        entry = ops.active_entry(context)
        if entry is not None:
            row.separator()
            row.operator(ops.KORVO_OT_defaults.bl_idname, text="", icon="LOOP_BACK")
            row.operator(ops.KORVO_OT_about.bl_idname, text="", icon="INFO")
            row.operator(ops.KORVO_OT_refresh.bl_idname, text="", icon="FILE_REFRESH")
            layout.operator(ops.KORVO_OT_configure.bl_idname, text="Settings Dialog", icon="WINDOW")
            if ops.KORVO_OT_configure.open_dialog:
                wrapped_labels(layout, context, "The settings dialog of %s is open: finish it there"
                               % ops.KORVO_OT_configure.open_dialog, "TIME")
            if entry.problem:
                wrapped_labels(layout, context, entry.problem, "ERROR")
            draw_fields(layout, entry)

        mask = 0
        for item in settings.filters:
            if item.enabled:
                mask |= item.channels
        draw_ids(layout, context, mask)

        layout.label(text="Filtered output")
        layout.prop(settings, "output_path", text="")
        if not settings.output_path:
            wrapped_labels(layout, context, "Empty: the filtered frames replace the frames")
        layout.operator(ops.KORVO_OT_apply_render_result.bl_idname, icon="RENDER_RESULT")
        draw_failures(layout, context)


classes = (KORVO_UL_filters, KORVO_PT_post_filters)


register, unregister = bpy.utils.register_classes_factory(classes)

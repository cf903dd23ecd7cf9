"""The Post filters panel in Output Properties."""
import os

import bpy

from . import flthost, ops, post

CHANNEL_NAMES = ((flthost.OBJECT_IDS, "object ids"), (flthost.MATERIAL_IDS, "material ids"))


def channel_text(mask):
    return " and ".join(name for bit, name in CHANNEL_NAMES if mask & bit)


class KORVO_UL_filters(bpy.types.UIList):
    def draw_item(self, context, layout, data, item, icon, active_data, active_propname, index=0):
        row = layout.row(align=True)
        row.prop(item, "enabled", text="")
        row.label(text=item.name or item.plugin, icon="ERROR" if item.problem else "NONE")
        row.label(text=os.path.basename(item.plugin))


class KORVO_PT_post_filters(bpy.types.Panel):
    bl_label = "Post Filters"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "output"

    def draw_header(self, context):
        self.layout.prop(context.scene.korvo_post, "enabled", text="")

    def draw(self, context):
        layout = self.layout
        settings = context.scene.korvo_post
        row = layout.row()
        row.template_list("KORVO_UL_filters", "", settings, "filters", settings, "active", rows=4)
        side = row.column(align=True)
        side.menu(ops.KORVO_MT_add.bl_idname, icon="ADD", text="")
        side.operator(ops.KORVO_OT_remove.bl_idname, icon="REMOVE", text="")
        side.separator()
        side.operator(ops.KORVO_OT_move.bl_idname, icon="TRIA_UP", text="").direction = "UP"
        side.operator(ops.KORVO_OT_move.bl_idname, icon="TRIA_DOWN", text="").direction = "DOWN"

        entry = ops.active_entry(context)
        if entry is not None:
            row = layout.row(align=True)
            row.operator(ops.KORVO_OT_configure.bl_idname, icon="PREFERENCES")
            row.operator(ops.KORVO_OT_about.bl_idname, icon="INFO")
            row.operator(ops.KORVO_OT_defaults.bl_idname, icon="LOOP_BACK")
            row.operator(ops.KORVO_OT_refresh.bl_idname, icon="FILE_REFRESH", text="")
            if entry.problem:
                layout.label(text=entry.problem, icon="ERROR")

        for item in settings.filters:
            if item.enabled and item.channels:
                layout.label(text="%s asks for %s" % (item.name or item.plugin, channel_text(item.channels)),
                             icon="OBJECT_DATA")
        mask = 0
        for item in settings.filters:
            if item.enabled:
                mask |= item.channels
        missing = post.missing_passes(context.scene, mask)
        if missing:
            box = layout.box()
            box.label(text="The %s pass is off" % " and ".join(missing), icon="ERROR")
            box.operator(ops.KORVO_OT_enable_passes.bl_idname, icon="CHECKMARK")

        layout.prop(settings, "output_path")
        if context.scene.render.image_settings.file_format == "OPEN_EXR_MULTILAYER" and not settings.output_path:
            layout.label(text="A filtered frame keeps its colour only, not its other passes", icon="INFO")
        layout.operator(ops.KORVO_OT_apply_render_result.bl_idname, icon="RENDER_RESULT")

        for frame, name, text in post.reports[-3:]:
            layout.label(text="Frame %s: %s: %s" % (frame, name, text), icon="CANCEL")


classes = (KORVO_UL_filters, KORVO_PT_post_filters)


register, unregister = bpy.utils.register_classes_factory(classes)

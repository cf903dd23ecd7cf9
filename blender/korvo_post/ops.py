"""The panel's buttons."""
import os
import threading

import bpy

from . import flthost, post, props, session


def queue_of(context):
    return context.scene.korvo_post


def active_entry(context):
    post_settings = queue_of(context)
    if 0 <= post_settings.active < len(post_settings.filters):
        return post_settings.filters[post_settings.active]
    return None


def refresh(entry, context):
    """Name and id channels for the entry's plug-in and block: from the layouts for the suite's own,
    else from flthost info; a failure is kept in entry.problem and returned."""
    layout = props.LAYOUTS.of_file(entry.plugin) if props.LAYOUTS else None
    try:
        block = entry.block()
        if layout is not None:
            entry.name = layout["name"]
            if props.LAYOUTS.of_block(block) is None:
                raise flthost.FlthostError("the block is not a settings block of %s (magic %d, %d bytes)"
                                           % (layout["name"], layout["magic"], layout["size"]))
            entry.channels = props.LAYOUTS.channels(block)
        else:
            command = props.command(context)
            plugin = props.plugin_path(entry, context)
            found = flthost.info(command, plugin)
            entry.name = found.get("name") or os.path.basename(plugin)
            entry.channels = int(found.get("channel_mask") or 0)
        entry.problem = ""
    except ValueError:
        entry.problem = "the stored settings block is not hexadecimal text"
    except flthost.FlthostError as error:
        entry.problem = str(error)
    return entry.problem


def default_block(entry, context):
    """A new filter's block: from the layouts for the suite's own plug-ins (no flthost run), else
    from flthost defaults."""
    layout = props.LAYOUTS.of_file(entry.plugin) if props.LAYOUTS else None
    if layout is not None:
        return bytes.fromhex(layout["defaults"])
    return flthost.defaults(props.command(context), props.plugin_path(entry, context))


class EntryOperator:
    """An operator on the active filter of the queue."""

    @classmethod
    def poll(cls, context):
        return active_entry(context) is not None


class KORVO_OT_add(bpy.types.Operator):
    """Add a filter to the end of the queue, with its default settings"""
    bl_idname = "korvo_post.add"
    bl_label = "Add Filter"
    bl_options = {"REGISTER", "UNDO"}

    plugin: bpy.props.StringProperty(name="Plug-in", description="A .flt file name in the plug-in folder")
    filepath: bpy.props.StringProperty(subtype="FILE_PATH")
    filter_glob: bpy.props.StringProperty(default="*.flt", options={"HIDDEN"})

    def invoke(self, context, event):
        if self.plugin:
            return self.execute(context)
        self.filepath = flthost.plugin_folder(props.command(context)) + os.sep
        context.window_manager.fileselect_add(self)
        return {"RUNNING_MODAL"}

    def execute(self, context):
        plugin = self.plugin or self.filepath
        if not plugin:
            self.report({"ERROR"}, "no plug-in chosen")
            return {"CANCELLED"}
        folder = flthost.plugin_folder(props.command(context))
        if folder and os.path.dirname(os.path.abspath(plugin)) == os.path.abspath(folder):
            plugin = os.path.basename(plugin)  # the plug-in folder's own: found again on another machine
        settings = queue_of(context)
        entry = settings.filters.add()
        entry.plugin = plugin
        try:
            entry.set_block(default_block(entry, context))
        except flthost.FlthostError as error:
            settings.filters.remove(len(settings.filters) - 1)
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        refresh(entry, context)
        settings.active = len(settings.filters) - 1
        return {"FINISHED"}


class KORVO_MT_add(bpy.types.Menu):
    bl_idname = "KORVO_MT_add"
    bl_label = "Add Filter"

    def draw(self, context):
        layout = self.layout
        # The suite's own filters, by name; a test plug-in beside them is no filter to offer.
        available = set(n.lower() for n in flthost.plugins_in(flthost.plugin_folder(props.command(context))))
        for plugin in sorted(props.LAYOUTS.plugins if props.LAYOUTS else [], key=lambda p: p["name"]):
            if plugin["file"].lower() in available:
                layout.operator(KORVO_OT_add.bl_idname, text=plugin["name"]).plugin = plugin["file"]
        layout.separator()
        layout.operator(KORVO_OT_add.bl_idname, text="Other .flt File...", icon="FILEBROWSER").plugin = ""


class KORVO_OT_remove(EntryOperator, bpy.types.Operator):
    """Remove the filter from the queue"""
    bl_idname = "korvo_post.remove"
    bl_label = "Remove Filter"
    bl_options = {"REGISTER", "UNDO"}

    def execute(self, context):
        settings = queue_of(context)
        settings.filters.remove(settings.active)
        settings.active = min(settings.active, len(settings.filters) - 1)
        return {"FINISHED"}


class KORVO_OT_move(EntryOperator, bpy.types.Operator):
    """Move the filter up or down the queue"""
    bl_idname = "korvo_post.move"
    bl_label = "Move Filter"
    bl_options = {"REGISTER", "UNDO"}

    direction: bpy.props.EnumProperty(items=(("UP", "Up", ""), ("DOWN", "Down", "")))

    def execute(self, context):
        settings = queue_of(context)
        target = settings.active + (-1 if self.direction == "UP" else 1)
        if 0 <= target < len(settings.filters):
            settings.filters.move(settings.active, target)
            settings.active = target
        return {"FINISHED"}


class KORVO_OT_defaults(EntryOperator, bpy.types.Operator):
    """Give the filter its default settings again"""
    bl_idname = "korvo_post.defaults"
    bl_label = "Defaults"
    bl_options = {"REGISTER", "UNDO"}

    def execute(self, context):
        entry = active_entry(context)
        try:
            entry.set_block(default_block(entry, context))
        except flthost.FlthostError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        refresh(entry, context)
        return {"FINISHED"}


class KORVO_OT_configure(EntryOperator, bpy.types.Operator):
    """Open the filter's own settings dialog; OK keeps the new settings in the scene"""
    bl_idname = "korvo_post.configure"
    bl_label = "Configure"
    bl_options = {"REGISTER", "UNDO"}

    open_dialog = None  # (filter name) while a dialog is open: one at a time

    @classmethod
    def poll(cls, context):
        return active_entry(context) is not None and cls.open_dialog is None

    def execute(self, context):
        entry = active_entry(context)
        try:
            block = entry.block()
        except ValueError:
            block = None  # the dialog starts from the filter's defaults
        try:
            self._dialog = flthost.Configure(props.command(context), props.plugin_path(entry, context), block)
        except flthost.FlthostError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        # The index, not the entry: the collection may be changed while the dialog is open.
        self._index = queue_of(context).active
        self._plugin = entry.plugin
        KORVO_OT_configure.open_dialog = entry.name or entry.plugin
        self._timer = context.window_manager.event_timer_add(0.2, window=context.window)
        context.window_manager.modal_handler_add(self)
        redraw(context)
        return {"RUNNING_MODAL"}

    def modal(self, context, event):
        if event.type != "TIMER" or not self._dialog.done():
            return {"PASS_THROUGH"}
        context.window_manager.event_timer_remove(self._timer)
        KORVO_OT_configure.open_dialog = None
        redraw(context)
        try:
            changed = take_dialog_result(context, self._dialog, self._index, self._plugin)
        except flthost.FlthostError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        return {"FINISHED"} if changed else {"CANCELLED"}


def take_dialog_result(context, dialog, index, plugin):
    """Keeps the block a closed settings dialog gave (OK) in the queue's entry index, which must still
    be that plug-in's; returns False when the dialog was cancelled."""
    block = dialog.result()
    if block is None:
        return False
    filters = queue_of(context).filters
    if index >= len(filters) or filters[index].plugin != plugin:
        raise flthost.FlthostError("the queue changed while the dialog was open; the new settings are not kept")
    entry = filters[index]
    entry.set_block(block)
    refresh(entry, context)
    return True


class KORVO_OT_about(EntryOperator, bpy.types.Operator):
    """Show the filter's About box"""
    bl_idname = "korvo_post.about"
    bl_label = "About"

    def execute(self, context):
        entry = active_entry(context)
        try:
            process = flthost.start(props.command(context), ["about", props.plugin_path(entry, context)])
        except flthost.FlthostError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        threading.Thread(target=process.wait, daemon=True).start()
        return {"FINISHED"}


class KORVO_OT_refresh(EntryOperator, bpy.types.Operator):
    """Ask flthost again for the filter's name and the ids it needs"""
    bl_idname = "korvo_post.refresh"
    bl_label = "Refresh"

    def execute(self, context):
        problem = refresh(active_entry(context), context)
        if problem:
            self.report({"WARNING"}, problem)
        return {"FINISHED"}


class KORVO_OT_enable_passes(bpy.types.Operator):
    """Turn on the passes the queue's filters take their ids from on this view layer"""
    bl_idname = "korvo_post.enable_passes"
    bl_label = "Turn On"
    bl_options = {"REGISTER", "UNDO"}

    def execute(self, context):
        mask = 0
        for entry in queue_of(context).filters:
            if entry.enabled:
                mask |= entry.channels
        for switch, _ in post.missing_passes(context.scene, session.kinds(mask)):
            setattr(context.view_layer, switch, True)
        return {"FINISHED"}


class KORVO_OT_apply_render_result(bpy.types.Operator):
    """Run the queue over the current Render Result and show the result in the Image Editor"""
    bl_idname = "korvo_post.apply_render_result"
    bl_label = "Apply to Render Result"

    def execute(self, context):
        try:
            result = post.filter_render_result(context.scene)
        except (RuntimeError, OSError) as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        editors = [area.spaces.active for window in context.window_manager.windows
                   for area in window.screen.areas if area.type == "IMAGE_EDITOR"]
        # The editor that shows the render, else any.
        showing_render = [space for space in editors if space.image and space.image.type == "RENDER_RESULT"]
        for space in showing_render or editors[:1]:
            space.image = result
        shown = bool(editors)
        if not shown:
            self.report({"INFO"}, "The filtered render is the image '%s'" % result.name)
        return {"FINISHED"}


class KORVO_OT_report(bpy.types.Operator):
    """Shows a line from the render thread in the status bar"""
    bl_idname = "korvo_post.report"
    bl_label = "Report"
    bl_options = {"INTERNAL"}

    message: bpy.props.StringProperty()

    def execute(self, context):
        self.report({"ERROR"}, self.message)
        return {"FINISHED"}


def redraw(context):
    for window in context.window_manager.windows:
        for area in window.screen.areas:
            if area.type == "PROPERTIES":
                area.tag_redraw()


class KORVO_OT_show_failures(bpy.types.Operator):
    """The frames the last render left unfiltered, in full"""
    bl_idname = "korvo_post.show_failures"
    bl_label = "Frames Left Unfiltered"

    def invoke(self, context, event):
        return context.window_manager.invoke_popup(self, width=700)

    def draw(self, context):
        self.layout.label(text=session.summary() or "Every frame was filtered", icon="ERROR")
        for failure in session.failures:
            for line in wrapped(failure.line(), 110):
                self.layout.label(text=line)
            if failure.command:
                for line in wrapped("To filter it later: " + failure.command, 110):
                    self.layout.label(text=line)

    def execute(self, context):
        return {"FINISHED"}


def wrapped(text, width):
    import textwrap
    return textwrap.wrap(text, max(20, width), break_long_words=True) or [""]


class KORVO_OT_clear_failures(bpy.types.Operator):
    """Forget the frames the last render left unfiltered"""
    bl_idname = "korvo_post.clear_failures"
    bl_label = "Clear"

    def execute(self, context):
        session.clear()
        return {"FINISHED"}


class KORVO_OT_watch_escape(bpy.types.Operator):
    """Esc during a render stops the filter run as well: watched on each window while the render runs,
    and passed on to Blender's own handling"""
    bl_idname = "korvo_post.watch_escape"
    bl_label = "Watch Esc"
    bl_options = {"INTERNAL"}

    def invoke(self, context, event):
        context.window_manager.modal_handler_add(self)
        return {"RUNNING_MODAL"}

    def modal(self, context, event):
        if not session.state["rendering"]:
            return {"FINISHED", "PASS_THROUGH"}
        if event.type == "ESC" and event.value == "PRESS":
            session.stop.set()
        return {"PASS_THROUGH"}


class KORVO_OT_select(bpy.types.Operator):
    bl_idname = "korvo_post.select"
    bl_label = "Select Filter"
    bl_options = {"INTERNAL"}

    index: bpy.props.IntProperty()
    file: bpy.props.StringProperty()

    @classmethod
    def description(cls, context, properties):
        return properties.file

    def execute(self, context):
        queue_of(context).active = self.index
        return {"FINISHED"}


classes = (KORVO_OT_show_failures, KORVO_OT_clear_failures, KORVO_OT_watch_escape, KORVO_OT_select, KORVO_OT_add, KORVO_MT_add, KORVO_OT_remove, KORVO_OT_move, KORVO_OT_defaults, KORVO_OT_configure,
           KORVO_OT_about, KORVO_OT_refresh, KORVO_OT_enable_passes, KORVO_OT_apply_render_result, KORVO_OT_report)


register, unregister = bpy.utils.register_classes_factory(classes)

"""What a render through the queue leaves to be told: the frames that could not be filtered, the
batch exit status, the main-thread calls the render thread waits for, and the stop flag Esc sets."""
import os
import queue as queues
import shutil
import sys
import threading

import bpy

from . import props


class Failure:
    def __init__(self, frame, name, text, command):
        self.frame, self.name, self.text, self.command = frame, name, text, command

    def line(self):
        return "frame %s: %s: %s; the frame is left unfiltered" % (self.frame, self.name, self.text)


failures = []  # this render's, shown in the panel until the next render or Clear
_unshown = []  # lines for the status bar, shown from the main thread
_lock = threading.Lock()
_main_calls = queues.Queue()
stop = threading.Event()  # set by Esc: the running flthost is interrupted
state = {"rendering": False, "ended": False, "watching": False}
PREFIX = "Korvo post filters: "


def kinds(mask):
    """The id kinds a channel mask names."""
    layouts = props.LAYOUTS
    object_bit = layouts.object_ids if layouts else 4
    material_bit = layouts.material_ids if layouts else 2
    return {kind for kind, bit in (("object_ids", object_bit), ("material_ids", material_bit)) if mask & bit}


def fail(frame, name, text, command=None):
    """A frame left unfiltered, named by frame and filter, on the console now and in the panel."""
    failure = Failure(frame, name, text, command)
    print(PREFIX + failure.line(), file=sys.stderr, flush=True)
    if command:
        print(PREFIX + "to filter it later: " + command, file=sys.stderr, flush=True)
    with _lock:
        failures.append(failure)
        _unshown.append(PREFIX + failure.line())


def note(text):
    print(PREFIX + text, file=sys.stderr, flush=True)


def clear():
    with _lock:
        del failures[:]
        del _unshown[:]


def start_render():
    clear()
    stop.clear()
    state["rendering"], state["ended"] = True, False


def summary():
    """One line naming every frame left unfiltered and the queue entry that failed, or None."""
    with _lock:
        if not failures:
            return None
        named = ", ".join("%s (%s)" % (f.frame, f.name) for f in failures)
        return "%d frame%s left unfiltered: %s" % (len(failures), "" if len(failures) == 1 else "s", named)


def end_render():
    state["rendering"], state["ended"] = False, True
    line = summary()
    if line:
        print(PREFIX + line, file=sys.stderr, flush=True)
        exit_if_failed()


def filtered_path(pattern, frame, extension):
    """The second output path for this frame: the last run of # is the frame number, else it is appended."""
    path = bpy.path.abspath(pattern)
    head, tail = os.path.split(path)
    end = tail.rfind("#")
    if end < 0:
        tail += "%04d" % frame
    else:
        start = end
        while start > 0 and tail[start - 1] == "#":
            start -= 1
        tail = tail[:start] + str(frame).zfill(end - start + 1) + tail[end + 1:]
    if os.path.splitext(tail)[1].lower() != extension.lower():
        tail += extension
    return os.path.join(head, tail)


def watch_escape():
    """The Esc watcher on every window (the render may show in a window of its own)."""
    for window in bpy.context.window_manager.windows:
        try:
            with bpy.context.temp_override(window=window):
                bpy.ops.korvo_post.watch_escape("INVOKE_DEFAULT")
        except RuntimeError:
            pass


def on_main_thread(function, stoppable=True):
    """Runs function on Blender's main thread and returns when it has, raising what it raised. The
    render thread of a render in the window waits here (until Esc, when stoppable); a batch render is
    on the main thread already. A call made while the main thread runs others waits for its next turn."""
    if threading.current_thread() is threading.main_thread():
        return function()
    done, outcome = threading.Event(), {}

    def call():
        try:
            outcome["value"] = function()
        except Exception as error:  # handed to the waiting thread, which reports it
            outcome["error"] = error
        done.set()
    _main_calls.put(call)
    while not done.wait(0.1):
        if stoppable and stop.is_set():
            raise RuntimeError("stopped (Esc) before the passes were saved")
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def on_main_thread_soon(function):
    """Runs function on Blender's main thread now, or at its next turn without waiting for it: a render
    thread that ends may be the one Blender's main thread waits for."""
    if threading.current_thread() is threading.main_thread():
        function()
    else:
        _main_calls.put(function)


def service():
    """Timer on the main thread: the render thread's calls, then its lines for the status bar, and the
    report at the end of a render in the window."""
    for _ in range(_main_calls.qsize()):
        _main_calls.get_nowait()()
    with _lock:
        lines = list(_unshown)
        _unshown.clear()
    for line in lines:
        try:
            bpy.ops.korvo_post.report(message=line)
        except RuntimeError:
            pass  # no window to show it in; it is on the console
    if state["rendering"] and not state["watching"] and not bpy.app.background:
        state["watching"] = True
        watch_escape()
    if state["ended"]:
        state["ended"], state["watching"] = False, False
        if failures and not bpy.app.background:
            try:
                bpy.ops.korvo_post.show_failures("INVOKE_DEFAULT")
            except RuntimeError:
                pass
    return 0.05


def exit_if_failed():
    """A render started from Blender's command line (-a, -f) in which a frame was left unfiltered ends
    the process with status 1, after the summary. Blender has no exit status of its own for this, and
    runs no Python at its end, so the process ends here, at the render's end; a render started from a
    script (a Python caller below this handler) leaves the failures to that script."""
    caller = sys._getframe(1)
    while caller is not None and caller.f_code.co_filename == __file__:
        caller = caller.f_back
    started_from_python = caller is not None and caller.f_back is not None
    if bpy.app.background and failures and not started_from_python:
        sys.stdout.flush()
        sys.stderr.flush()
        shutil.rmtree(bpy.app.tempdir, ignore_errors=True)
        os._exit(1)


def register():
    bpy.app.timers.register(service, first_interval=0.05, persistent=True)


def unregister():
    if bpy.app.timers.is_registered(service):
        bpy.app.timers.unregister(service)

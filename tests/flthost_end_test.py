#!/usr/bin/env python3
"""How flthost ends: its own lines and status alone. Wine's exit closes its server socket while threads
may still be starting, and such a thread says "wine client error:...: sendmsg: Socket operation on
non-socket"; a Ctrl-C that comes once the status is recorded must change neither the status nor the
lines. Arguments: bin/flthost, flthost.exe, the folder of the plug-ins, flthost_end_child.exe."""
import os, shutil, signal, subprocess, sys, tempfile, time
from concurrent.futures import ThreadPoolExecutor

from wrapper_support import check, failures

wrapper, exe, bindir, child = sys.argv[1:5]
env = dict(os.environ, FLTHOST_EXE=exe)
lossy = os.path.join(bindir, "lossy.flt")
work = tempfile.mkdtemp(prefix="flthost_end_")
# Where bin/flthost keeps the files it shares with the program.
prefix = os.environ.get("KORVO_WINEPREFIX") or os.path.join(os.path.dirname(os.path.abspath(wrapper)), "..", "build", "wine")
run_files = os.path.join(os.path.abspath(prefix), ".korvo-run")


def windows_name(path):
    return "Z:" + path.replace("/", "\\")


def end_with_threads_starting(n):
    """The program's end with 16 threads just started: its status, its unflushed line, nothing else."""
    status = (0, 1, 2, 3)[n % 4]
    signals = os.path.join(work, "end-%d" % n)
    r = subprocess.run(["wine", child, str(status), "16"], env=dict(env, FLTHOST_SIGNALS=windows_name(signals)),
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    recorded = open(signals + ".exit").read().strip() if os.path.exists(signals + ".exit") else None
    what = "an end with threads starting: status %d of %d, recorded %s, stdout %r, stderr %r" % (
        r.returncode, status, recorded, r.stdout, r.stderr)
    check(r.returncode == status and recorded == str(status) and r.stdout == "done\n" and r.stderr == "", what)


def signals_after_the_status(n):
    """bin/flthost info, and signals from the moment the program has recorded its status: SIGTERM or
    SIGHUP every half millisecond until it has ended, or one Ctrl-C (bash itself can spin for ever on
    a stream of SIGINTs in its wait). The run's own output and status 0, no line on stderr."""
    sig, stream = ((signal.SIGTERM, True), (signal.SIGHUP, True), (signal.SIGINT, False))[n % 3]
    p = subprocess.Popen([wrapper, "info", lossy], cwd=work, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    recorded = os.path.join(run_files, "%d.exit" % p.pid)
    end = time.time() + 60
    while not os.path.exists(recorded) and p.poll() is None and time.time() < end:
        pass
    end = time.time() + 10
    while p.poll() is None and time.time() < end:
        p.send_signal(sig)
        if not stream:
            break
        time.sleep(0.0005)
    try:
        out, err = p.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        err += "(no end within 30 s)"
    check(p.returncode == 0 and "display name:" in out and err == "",
          "%s after the status was recorded: status %d, stderr %r" % (signal.Signals(sig).name, p.returncode, err))


try:
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(end_with_threads_starting, range(40)))
    # One at a time: the signals follow the program's end closely.
    for n in range(30):
        signals_after_the_status(n)
finally:
    shutil.rmtree(work, ignore_errors=True)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)

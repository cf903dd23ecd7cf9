#!/usr/bin/env python3
"""bin/flthost as a Linux user and a render farm start it: Ctrl-C, SIGTERM, SIGHUP and SIGKILL at any
moment, many starts at once, limits it must name, dialogs without a display, and names that differ
only in case. Arguments: bin/flthost, flthost.exe, the folder of the plug-ins."""
import glob, os, resource, shutil, signal, subprocess, sys, tempfile, time
from concurrent.futures import ThreadPoolExecutor

from wrapper_support import check, failures, png, runner

wrapper, exe, bindir = sys.argv[1:4]
env = dict(os.environ, FLTHOST_EXE=exe)
lossy = os.path.join(bindir, "lossy.flt")
run = runner(wrapper, env, text=True, default_timeout=120)


def listing(folder):
    return sorted(os.listdir(folder))


def wait_until(condition, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.02)
    return False


def whole_png(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.startswith(b"\x89PNG") and data.endswith(b"IEND\xaeB`\x82")


def sequence(work, name):
    """A folder with 40 frames, big enough that a run of them takes a few seconds."""
    folder = os.path.join(work, name)
    os.mkdir(folder)
    png(os.path.join(folder, "in_01.png"), 1600, 1200, 3)
    for n in range(2, 41):
        os.link(os.path.join(folder, "in_01.png"), os.path.join(folder, "in_%02d.png" % n))
    return folder


def start_sequence(folder, extra_env=None):
    return subprocess.Popen([wrapper, "run", lossy, "--in", "in_##.png", "--out", "out_##.png", "--frames", "1-40",
                             "--jobs", "2"], cwd=folder, env=dict(env, KORVO_TEST_RUN=folder, **(extra_env or {})),
                            stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)


def outputs(folder):
    return [n for n in listing(folder) if not n.startswith("in_")]


def children(pid):
    return open("/proc/%d/task/%d/children" % (pid, pid)).read().split()


def processes_tagged(tag):
    """Processes whose environment holds KORVO_TEST_RUN=tag: all a run started, bin/flthost's helper
    (no child of the script) among them."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if ("KORVO_TEST_RUN=" + tag).encode() in open("/proc/%s/environ" % pid, "rb").read().split(b"\0"):
                found.append(pid)
        except OSError:
            pass
    return found


def killed(pid):
    """The process is gone, dead, or has SIGKILL pending: it runs no more of its own code."""
    try:
        status = dict(line.split(":", 1) for line in open("/proc/%s/status" % pid))
    except (FileNotFoundError, ProcessLookupError):
        return True
    return status["State"].split()[0] in "ZX" or any(int(status[k], 16) & 1 << 8 for k in ("SigPnd", "ShdPnd"))


def pipe_closed_after_exit(args, cwd, extra_env=None):
    """Seconds from the program's end to the end of its output pipe and of one more pipe it was handed
    (a Wine process holding either delays it)."""
    other, handed = os.pipe()
    p = subprocess.Popen([wrapper] + args, cwd=cwd, env=dict(env, **(extra_env or {})), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, pass_fds=(handed,))
    os.close(handed)
    p.wait(timeout=120)
    ended = time.time()
    p.stdout.read()
    with os.fdopen(other, "rb") as f:
        f.read()
    return p.returncode, time.time() - ended


def signals_and_limits(work):
    # SIGTERM and SIGHUP as a job manager sends them (to bin/flthost, or to every process of the run):
    # the frames written stay whole, the frames in flight are dropped with their temporaries, and
    # each line says how many frames were written.
    for sig, whole_group in ((signal.SIGTERM, False), (signal.SIGHUP, False), (signal.SIGTERM, True)):
        folder = sequence(work, "seq-%d-%d" % (sig, whole_group))
        p = start_sequence(folder)
        wait_until(lambda: len([n for n in outputs(folder) if n.endswith(".png") and n.startswith("out_")]) >= 3)
        if whole_group:
            for child in open("/proc/%d/task/%d/children" % (p.pid, p.pid)).read().split():
                os.kill(int(child), sig)
        p.send_signal(sig)
        err = p.communicate(timeout=120)[1]
        left = outputs(folder)
        what = "%s%s mid-sequence: status %d, left %s, stderr %r" % (
            signal.Signals(sig).name, " to every process" if whole_group else "", p.returncode, left, err)
        # The sequence's summary ends it; every line before it is a frame in flight.
        lines = err.splitlines()
        check(bool(lines) and " frames: " in lines[-1] and " aborted" in lines[-1], what)
        lines = lines[:-1]
        check(p.returncode == 1 and lines, what)
        check(all(n.startswith("out_") and n.endswith(".png") and whole_png(os.path.join(folder, n)) for n in left), what)
        check(all("aborted; out_" in line and "frames were written" in line for line in lines), what)
        check(all(int(line.split("; ")[-1].split()[0]) <= len(left) for line in lines if "frames were" in line), what)

    # SIGKILL of bin/flthost (a timeout, a job manager): the kernel ends the program with it, before
    # the caller sees the end, so no output is written after it, and none is left half-done.
    folder = sequence(work, "seq-kill")
    p = start_sequence(folder)
    wait_until(lambda: len(outputs(folder)) >= 3)
    program = children(p.pid)
    windows = [c for c in program if b"flthost.exe" in open("/proc/%s/cmdline" % c, "rb").read()]
    p.kill()
    p.wait()
    check(windows and all(killed(c) for c in windows), "the program runs on after SIGKILL of bin/flthost")
    seen = [n for n in outputs(folder) if n.startswith("out_") and n.endswith(".png")]
    check(wait_until(lambda: all(not os.path.exists("/proc/" + pid) for pid in program) and not processes_tagged(folder),
                     30), "the program goes on after SIGKILL of bin/flthost")
    p.stderr.close()
    left = outputs(folder)
    check(left == seen or set(left) <= set(seen), "after SIGKILL: %s, then %s" % (seen, left))

    # The program killed from outside while bin/flthost was not signalled, as the kernel does when
    # memory runs out: one line naming the memory the run could have, status 2, nothing half-written.
    folder = sequence(work, "seq-oom")
    p = start_sequence(folder)
    wait_until(lambda: len(outputs(folder)) >= 3)
    for child in open("/proc/%d/task/%d/children" % (p.pid, p.pid)).read().split():
        os.kill(int(child), signal.SIGKILL)
    err = p.communicate(timeout=60)[1]
    check(p.returncode == 2 and err.count("\n") == 1 and "SIGKILL" in err and " MiB" in err and
          all(n.startswith("out_") and n.endswith(".png") for n in outputs(folder)),
          "the program killed: %d %r %s" % (p.returncode, err, outputs(folder)))
    limit = batch("limit.bat", 'echo.>"%FLTHOST_SIGNALS%.started"\necho %KORVO_MEMORY_LIMIT%\n')
    r = run(["info", "x"], work, {"FLTHOST_EXE": limit})
    check(r.returncode == 0 and r.stdout.strip().isdigit() and int(r.stdout) > 1 << 20,
          "KORVO_MEMORY_LIMIT: %r" % r.stdout)

    # A message log into a FIFO would vanish without a reader or block the run: refused in one line.
    fifo = os.path.join(work, "log.fifo")
    os.mkfifo(fifo)
    png(os.path.join(work, "small.png"), 8, 6, 1)
    r = run(["run", lossy, "--in", "small.png", "--out", "fifo-out.png", "--log-messages", fifo], work, timeout=60)
    check(r.returncode == 2 and r.stderr.count("\n") == 1 and "FIFO" in r.stderr and
          not os.path.exists(os.path.join(work, "fifo-out.png")), "a FIFO log: %d %r" % (r.returncode, r.stderr))

    # No Wine process keeps the caller's pipe after the program: a $(...) capture ends with it.
    for args in (["info", lossy], ["run", lossy, "--in", "small.png", "--out", "piped.png"]):
        status, late = pipe_closed_after_exit(args, work)
        check(status == 0 and late < 0.5, "%s: status %d, the pipe stayed open %.2f s after" % (args[0], status, late))

    # A program that never stops (a blocked write, a wedged Wine) is ended 4 s after SIGTERM, in a line.
    busy = os.path.join(work, "busy.bat")
    with open(busy, "w", newline="\r\n") as f:
        f.write('@echo off\necho.>"%FLTHOST_SIGNALS%.started"\n:again\ngoto again\n')
    p = subprocess.Popen([wrapper, "info", "x"], cwd=work, env=dict(env, FLTHOST_EXE=busy), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(1.5)
    p.terminate()
    err = p.communicate(timeout=60)[1]
    check(p.returncode == 1 and err.count("\n") == 1 and "did not stop within 4 s of TERM" in err,
          "a program that never stops: %d %r" % (p.returncode, err))

    # Limits said before Wine starts, each in one line with status 2: a command line past Windows'
    # 32,767 characters, and an address space too small for Wine.
    images = ["shot/frame-%04d-of-the-beauty-pass.png" % n for n in range(1000)]
    r = run(["sheet", "--out", "sheet.png"] + images, work)
    check(r.returncode == 2 and r.stderr.count("\n") == 1 and "over Windows' limit of 32,767" in r.stderr,
          "a command line too long: %d %r" % (r.returncode, r.stderr))
    r = run(["info", "x" * 30000], work)
    check(r.returncode == 2 and "could not start" not in r.stderr and r.stderr.count("\n") == 1,
          "a long command line within the limit: %d %r" % (r.returncode, r.stderr[:200]))
    small = lambda: resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.RLIM_INFINITY))
    r = subprocess.run([wrapper, "info", lossy], cwd=work, env=env, capture_output=True, text=True, timeout=60,
                       preexec_fn=small)
    check(r.returncode == 2 and r.stderr.count("\n") == 1 and "ulimit -v" in r.stderr,
          "ulimit -v of 1 GiB: %d %r" % (r.returncode, r.stderr))

    # Dialogs: without a display, one line at once; on a private Xvfb when asked for, whose display is
    # said; with a display, they open whatever ran before without one.
    headless = {k: v for k, v in env.items() if k != "DISPLAY"}
    for command in ("configure", "about"):
        r = subprocess.run([wrapper, command, lossy, "--settings", "d.settings"], cwd=work, env=headless,
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 2 and r.stderr.count("\n") == 1 and "needs a display" in r.stderr,
              "%s without a display: %d %r" % (command, r.returncode, r.stderr))
    subprocess.run([wrapper, "info", lossy], cwd=work, env=headless, capture_output=True, timeout=60)
    for label, extra in (("with a display", env), ("unseen", dict(headless, KORVO_UNSEEN="1"))):
        p = subprocess.Popen([wrapper, "about", lossy], cwd=work, env=extra, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        opened = not wait_until(lambda: p.poll() is not None, 3)
        p.terminate()
        err = p.communicate(timeout=60)[1]
        check(opened and p.returncode == 1 and "interrupted" in err, "about %s: open %s, %d %r" % (label, opened, p.returncode, err))
        check(label != "unseen" or "runs unseen on display :" in err, "about unseen names no display: %r" % err)


work = tempfile.mkdtemp(prefix="flthost_wrapper_")
try:
    # Ctrl-C, as a terminal sends it (SIGINT to the whole process group), from the first moment on:
    # never exit 0, never an output or a temporary file left; exit 1 says so in one line.
    png(os.path.join(work, "big.png"), 3200, 2400, 1)
    for delay in (0, 0.002, 0.005, 0.01, 0.02, 0.05, 0.08, 0.12, 0.2, 0.3, 0.5):
        for leftover in glob.glob(os.path.join(work, "o.png*")) + glob.glob(os.path.join(work, ".o.png.*")):
            os.remove(leftover)
        p = subprocess.Popen([wrapper, "run", lossy, "--in", "big.png", "--out", "o.png"], cwd=work, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            p.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(p.pid, signal.SIGINT)
        except ProcessLookupError:
            pass
        err = p.communicate(timeout=120)[1]
        left = sorted(os.path.basename(f) for f in glob.glob(os.path.join(work, "o.png*")) + glob.glob(os.path.join(work, ".o.png.*")))
        what = "Ctrl-C after %g s: status %d, left %s, stderr %r" % (delay, p.returncode, left, err)
        if p.returncode == 0:
            # Only a run that was over before the Ctrl-C: then its output is there, whole.
            check(left == ["o.png"] and delay >= 0.2, what)
            continue
        check(p.returncode in (1, 130, -signal.SIGINT), what)
        check(not left, what)
        check(p.returncode != 1 or err.count("\n") == 1, what)

    # Many commands at once, on a warm server and on a prefix that does not exist yet: each one runs,
    # none ends with a status and nothing said, and a usage error is one line there too.
    def info(extra_env, n):
        args = ["info", lossy] if n % 4 else ["run", lossy, "--in", "missing.png", "--out", "missing-out.png"]
        r = run(args, work, extra_env)
        return args[0], r.returncode, r.stdout, r.stderr

    prefix = os.path.join(work, "prefix")
    for extra_env, label in (({}, "warm"), ({"KORVO_WINEPREFIX": prefix}, "new prefix")):
        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda n: info(extra_env, n), range(16)))
        for command, status, out, err in results:
            if command == "run":
                check(status == 2 and err.count("\n") == 1, "%s usage error: status %d, stderr %r" % (label, status, err))
            else:
                check(status == 0 and "display name:" in out, "%s start: status %d, stderr %r" % (label, status, err))
    # A cold start (no server for the prefix, which then starts it and its services): none of them
    # keeps the caller's output or another pipe it was handed past the command's end.
    for stop in ("-k", "-w"):
        subprocess.run(["wineserver", stop], env=dict(env, WINEPREFIX=prefix), capture_output=True)
    status, late = pipe_closed_after_exit(["info", lossy], work, {"KORVO_WINEPREFIX": prefix})
    check(status == 0 and late < 0.5, "a cold start: status %d, the pipes stayed open %.2f s after" % (status, late))
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), capture_output=True)

    # Wine's own start failing without a word (status 1 before the program's first line): tried
    # again; a start that never comes is said in one line with status 2.
    def batch(name, text):
        path = os.path.join(work, name)
        with open(path, "w", newline="\r\n") as f:
            f.write("@echo off\n" + text)
        return path
    tried = "Z:" + os.path.join(work, "tried").replace("/", "\\")
    flaky = batch("flaky.bat", 'if exist "%FLAKY%" goto second\necho.>"%FLAKY%"\nexit /b 1\n:second\n'
                                'echo.>"%FLTHOST_SIGNALS%.started"\necho ran %*\n')
    r = run(["info", "x"], work, {"FLTHOST_EXE": flaky, "FLAKY": tried})
    check(r.returncode == 0 and r.stdout.strip() == "ran info x", "a failed start: %d %r %r" % (r.returncode, r.stdout, r.stderr))
    r = run(["info", "x"], work, {"FLTHOST_EXE": batch("never.bat", "exit /b 1\n")})
    check(r.returncode == 2 and r.stderr.count("\n") == 1 and "could not start" in r.stderr,
          "no start: %d %r" % (r.returncode, r.stderr))
    r = run(["info", "x"], work, {"FLTHOST_EXE": batch("fails.bat", 'echo.>"%FLTHOST_SIGNALS%.started"\nexit /b 1\n')})
    check(r.returncode == 1 and r.stderr == "", "a program's own status 1 is not tried again: %d %r" % (r.returncode, r.stderr))
    # Wine's teardown failing after the program ended: the status the program recorded stands.
    r = run(["info", "x"], work, {"FLTHOST_EXE": batch("teardown.bat", 'echo.>"%FLTHOST_SIGNALS%.started"\n'
                                                                      'echo 2 >"%FLTHOST_SIGNALS%.exit"\nexit /b 127\n')})
    check(r.returncode == 2, "a failed teardown after status 2: %d %r" % (r.returncode, r.stderr))

    # SIGKILL of bin/flthost while a temporary is made but not yet marked to go: what the program
    # listed is removed once it is gone, but only a plain file of that name, never a link there.
    made, planted = (os.path.join(work, ".%s.png.korvo-tmp-h-1-0" % n) for n in ("made", "planted"))
    sentinel = os.path.join(work, "sentinel")
    with open(sentinel, "w") as f:
        f.write("kept")
    os.symlink(sentinel, planted)
    listed = "".join('echo \\\\?\\Z:%s>>"%%FLTHOST_SIGNALS%%.temporaries"\n' % n.replace("/", "\\") for n in (made, planted))
    stuck = batch("stuck.bat", 'echo.>"%FLTHOST_SIGNALS%.started"\n' + listed + 'echo.>"%MADE%"\n:again\ngoto again\n')
    p = subprocess.Popen([wrapper, "info", "x"], cwd=work, env=dict(env, FLTHOST_EXE=stuck, KORVO_TEST_RUN=made,
                         MADE="Z:" + made.replace("/", "\\")), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    wait_until(lambda: os.path.exists(made))
    p.kill()
    p.wait()
    gone = wait_until(lambda: not processes_tagged(made), 30)
    check(gone and not os.path.exists(made) and os.path.islink(planted) and open(sentinel).read() == "kept",
          "after SIGKILL with a temporary not yet marked: %s" % listing(work))

    # The program started after its script went (killed before it could ask the kernel to end the
    # program with it), or while the script is dead but not yet collected: nothing is done, and
    # nothing is made, not even the message log.
    png(os.path.join(work, "orphan.png"), 8, 6, 1)
    dead = subprocess.Popen(["true"])
    wait_until(lambda: open("/proc/%d/stat" % dead.pid).read().rsplit(") ", 1)[1].startswith("Z"))
    zombie = "%d %s" % (dead.pid, open("/proc/%d/stat" % dead.pid).read().rsplit(") ", 1)[1].split()[19])
    gone = subprocess.Popen(["true"])
    gone_ticks = open("/proc/%d/stat" % gone.pid).read().rsplit(") ", 1)[1].split()[19]
    gone.wait()
    for parent, label in ((zombie, "a dead script"), ("%d %s" % (gone.pid, gone_ticks), "a script that is gone")):
        r = subprocess.run(["wine", exe, "run", lossy, "--in", "orphan.png", "--out", "orphan-out.png",
                            "--log-messages", "orphan.log"], cwd=work, env=dict(env, FLTHOST_PARENT=parent,
                           FLTHOST_WORKDIR="Z:" + work), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=120)
        made = [n for n in ("orphan-out.png", "orphan.log") if os.path.exists(os.path.join(work, n))]
        check(r.returncode == 1 and "nothing was done" in r.stderr and not made,
              "under %s: %d %r %s" % (label, r.returncode, r.stderr, made))
    dead.wait()

    # a.png and A.png are two files here: neither is refused as the other.
    png(os.path.join(work, "a.png"), 4, 3, 1)
    png(os.path.join(work, "A.png"), 4, 3, 2)
    before = open(os.path.join(work, "a.png"), "rb").read()
    r = run(["run", lossy, "--in", "a.png", "--out", "A.png"], work)
    check(r.returncode == 0, "a.png into A.png: status %d, %r" % (r.returncode, r.stderr))
    check(open(os.path.join(work, "a.png"), "rb").read() == before, "a.png changed")
    signals_and_limits(work)
finally:
    shutil.rmtree(work, ignore_errors=True)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)

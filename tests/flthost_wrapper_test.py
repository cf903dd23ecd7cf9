#!/usr/bin/env python3
"""bin/flthost as a Linux user and a render farm start it: Ctrl-C at any moment, many starts at once,
and names that differ only in case. Arguments: bin/flthost, flthost.exe, the folder of the plug-ins."""
import glob, os, shutil, signal, subprocess, sys, tempfile, zlib, struct
from concurrent.futures import ThreadPoolExecutor

wrapper, exe, bindir = sys.argv[1:4]
env = dict(os.environ, FLTHOST_EXE=exe)
lossy = os.path.join(bindir, "lossy.flt")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, flush=True)


def png(path, width, height, seed):
    row = bytes((x * 7 + seed) & 0xFF for x in range(width * 8))
    raw = b"".join(b"\0" + row[y % 97:] + row[:y % 97] for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def run(args, cwd, extra_env=None, timeout=120):
    return subprocess.run([wrapper] + args, cwd=cwd, env=dict(env, **(extra_env or {})), capture_output=True,
                          text=True, timeout=timeout)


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
    # none ends with a status and nothing said.
    def info(extra_env):
        r = run(["info", lossy], work, extra_env)
        return r.returncode, r.stdout, r.stderr

    prefix = os.path.join(work, "prefix")
    for extra_env, label in (({}, "warm"), ({"KORVO_WINEPREFIX": prefix}, "new prefix")):
        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda _: info(extra_env), range(16)))
        for status, out, err in results:
            check(status == 0 and "display name:" in out, "%s start: status %d, stderr %r" % (label, status, err))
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

    # a.png and A.png are two files here: neither is refused as the other.
    png(os.path.join(work, "a.png"), 4, 3, 1)
    png(os.path.join(work, "A.png"), 4, 3, 2)
    before = open(os.path.join(work, "a.png"), "rb").read()
    r = run(["run", lossy, "--in", "a.png", "--out", "A.png"], work)
    check(r.returncode == 0, "a.png into A.png: status %d, %r" % (r.returncode, r.stderr))
    check(open(os.path.join(work, "a.png"), "rb").read() == before, "a.png changed")
finally:
    shutil.rmtree(work, ignore_errors=True)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)

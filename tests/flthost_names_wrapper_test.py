#!/usr/bin/env python3
"""bin/flthost with names and folders as Linux has them: any script on the way in and out, working
folders Wine cannot take, two Wine prefixes writing one output, and an output folder replaced by a
link in the middle of a run. Arguments: bin/flthost, flthost.exe, the folder of the plug-ins, a
folder for the second Wine prefix."""
import glob, hashlib, os, shutil, subprocess, sys, tempfile, threading, time

from wrapper_support import check, failures, png, runner

wrapper, exe, bindir, second_prefix = sys.argv[1:5]
env = dict(os.environ, FLTHOST_EXE=exe)
lossy = os.path.join(bindir, "lossy.flt")
run = runner(wrapper, env, text=False, default_timeout=300)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def temporaries(folder):
    return [n for n in os.listdir(folder) if ".korvo-tmp-" in n]


work = tempfile.mkdtemp(prefix="flthost_names_")
try:
    # Names in any script, relative to the folder the command starts in; the error line in UTF-8.
    png(os.path.join(work, "a.png"), 4, 3, 1)
    png(os.path.join(work, "o.png"), 4, 3, 2)
    decoys = {n: digest(os.path.join(work, n)) for n in ("a.png", "o.png")}
    for source, target in (("ā.png", "ō.png"), ("漢字.png", "出力.png"), ("🎨.png", "🖼.png"), ("שלום.png", "صورة.png")):
        png(os.path.join(work, source), 4, 3, 3)
        r = run(["run", lossy, "--in", source, "--out", target], work)
        check(r.returncode == 0 and os.path.isfile(os.path.join(work, target)),
              "%s into %s: status %d, %r" % (source, target, r.returncode, r.stderr))
    check({n: digest(os.path.join(work, n)) for n in decoys} == decoys, "a.png or o.png was read or written")
    r = run(["run", lossy, "--in", "ī.png", "--out", "x.png"], work)
    check(r.returncode == 2 and r.stderr == "flthost: ī.png: no such file\n".encode(), "a missing ī.png: %r" % r.stderr)

    # A working folder over 260 characters: relative names start there, and nothing goes elsewhere.
    deep = os.path.join(work, *("d" * 100 + str(i) for i in range(4)))
    os.makedirs(deep)
    png(os.path.join(deep, "in.png"), 4, 3, 4)
    r = run(["run", lossy, "--in", "in.png", "--out", "out.png"], deep)
    check(r.returncode == 0 and sorted(os.listdir(deep)) == ["in.png", "out.png"],
          "a deep working folder: status %d, %r, %s" % (r.returncode, r.stderr, os.listdir(deep)))
    # One it cannot enter (removed under it): refused, nothing run.
    gone = os.path.join(work, "gone")
    os.mkdir(gone)
    r = subprocess.run(["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" info "$3"', "sh", gone, wrapper, lossy],
                       env=env, capture_output=True, timeout=120)
    # (bash says on its own that it cannot find its folder; ours is the last line.)
    check(r.returncode == 2 and r.stderr.endswith(b"cannot enter the working folder %s; nothing was done\n" % gone.encode()),
          "a removed working folder: status %d, %r" % (r.returncode, r.stderr))

    # Two Wine prefixes (two farm tasks on one shared folder) writing the same outputs at once: each
    # output whole, as one run alone writes it, and no temporary left.
    seq_in, seq_out, alone = (os.path.join(work, n) for n in ("seq_in", "seq_out", "alone"))
    for folder in (seq_in, seq_out, alone):
        os.mkdir(folder)
    for n in range(1, 17):
        png(os.path.join(seq_in, "f%02d.png" % n), 640, 480, n)
    common = ["run", lossy, "--in", os.path.join(seq_in, "f##.png"), "--frames", "1-16", "--jobs", "4"]
    r = run(common + ["--out", os.path.join(alone, "f##.png")], work)
    check(r.returncode == 0, "the run alone: %r" % r.stderr)
    subprocess.run([wrapper, "info", lossy], env=dict(env, KORVO_WINEPREFIX=second_prefix), capture_output=True)
    both = [subprocess.Popen([wrapper] + common + ["--out", os.path.join(seq_out, "f##.png")], env=dict(env, **extra),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            for extra in ({}, {"KORVO_WINEPREFIX": second_prefix})]
    for p in both:
        err = p.communicate(timeout=300)[1]
        check(p.returncode == 0, "two prefixes at once: status %d, %r" % (p.returncode, err))
    for n in range(1, 17):
        name = "f%02d.png" % n
        check(os.path.isfile(os.path.join(seq_out, name)) and
              digest(os.path.join(seq_out, name)) == digest(os.path.join(alone, name)), "two prefixes: %s differs" % name)
    check(temporaries(seq_out) == [], "two prefixes left %s" % temporaries(seq_out))

    # The output folder replaced by a link to the inputs while a sequence runs: no input is replaced.
    inputs, outputs = os.path.join(work, "inputs"), os.path.join(work, "outputs")
    os.mkdir(inputs)
    os.mkdir(outputs)
    for n in range(1, 41):
        png(os.path.join(inputs, "f%02d.png" % n), 640, 480, n)
    before = {n: digest(os.path.join(inputs, n)) for n in os.listdir(inputs)}

    def swap():
        deadline = time.time() + 120
        while len(os.listdir(outputs)) < 3 and time.time() < deadline:
            time.sleep(0.001)
        os.rename(outputs, outputs + "-old")
        os.symlink(inputs, outputs)
    swapper = threading.Thread(target=swap)
    swapper.start()
    r = run(["run", lossy, "--in", os.path.join(inputs, "f##.png"), "--out", os.path.join(outputs, "f##.png"),
             "--frames", "1-40", "--jobs", "8"], work)
    swapper.join()
    after = {n: digest(os.path.join(inputs, n)) for n in os.listdir(inputs)}
    check(after == before, "an input was replaced through the swapped folder (status %d, %r)" % (r.returncode, r.stderr))
    check(r.returncode in (0, 2), "the swapped folder: status %d" % r.returncode)
    check(r.returncode == 0 or b"was replaced during the run" in r.stderr, "the swapped folder: %r" % r.stderr)

    # Links planted at the names of killed runs' temporaries: the stale removal takes the links for
    # what they are and never removes, or writes, the files they lead to.
    planted, safe = os.path.join(work, "planted"), os.path.join(work, "safe")
    os.makedirs(planted)
    os.makedirs(safe)
    png(os.path.join(planted, "in.png"), 8, 6, 5)
    precious = os.path.join(safe, "precious")
    with open(precious, "w") as f:
        f.write("precious")
    hour_ago = time.time() - 3600
    soft = os.path.join(planted, ".o.png.korvo-tmp-elsewhere-7-00000000000000aa")
    os.symlink(precious, soft)
    os.link(precious, os.path.join(planted, ".o.png.korvo-tmp-elsewhere-7-00000000000000bb"))
    os.utime(precious, (hour_ago, hour_ago))
    r = run(["run", lossy, "--in", "in.png", "--out", "o.png"], planted)
    check(r.returncode == 0 and os.path.isfile(precious) and open(precious).read() == "precious",
          "a link at a stale temporary's name: status %d, %r, the file it leads to %s" %
          (r.returncode, r.stderr, "kept" if os.path.isfile(precious) else "removed"))
finally:
    shutil.rmtree(work, ignore_errors=True)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""scripts/build-deps run again over a built prefix: it rebuilds nothing, says nothing and leaves every
library and stamp as it was. Arguments: scripts/build-deps, the prefix."""
import glob, os, subprocess, sys

script, prefix = sys.argv[1:3]
files = sorted(glob.glob(os.path.join(prefix, "lib", "*.a")) + glob.glob(os.path.join(prefix, "stamps", "*")))
before = {f: os.stat(f).st_mtime_ns for f in files}
result = subprocess.run([script, prefix], capture_output=True, text=True, timeout=120)
failures = []
if result.returncode != 0:
    failures.append("exit status %d: %s" % (result.returncode, result.stderr.strip()))
if result.stdout or result.stderr:
    failures.append("output on a built prefix: %r" % (result.stdout + result.stderr))
stamped = sorted(os.path.basename(f).split("_")[0] for f in files if "/stamps/" in f)
if stamped != ["imath", "libdeflate", "libjpeg-turbo", "libpng1.6", "openexr", "tiff"]:
    failures.append("one stamp per package expected, found %s" % stamped)
changed = [f for f in files if not os.path.exists(f) or os.stat(f).st_mtime_ns != before[f]]
if changed:
    failures.append("rewritten: %s" % changed)
for f in failures:
    print("FAILED:", f)
if not failures:
    print("build-deps: nothing rebuilt")
sys.exit(1 if failures else 0)

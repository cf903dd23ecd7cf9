"""What the tests of bin/flthost share: the failure list, small 16-bit PNGs, and a run of the wrapper."""
import struct, subprocess, zlib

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


def runner(wrapper, env, text, default_timeout):
    """run(args, cwd, extra_env, timeout): bin/flthost with args, its output captured (as text or bytes)."""
    def run(args, cwd, extra_env=None, timeout=default_timeout):
        return subprocess.run([wrapper] + args, cwd=cwd, env=dict(env, **(extra_env or {})), capture_output=True,
                              text=text, timeout=timeout)
    return run

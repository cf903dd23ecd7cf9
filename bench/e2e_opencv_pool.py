#!/usr/bin/python3
"""The PNG sequence peer of the end-to-end bench: OpenCV's imread and imwrite of every frame in a pool
of JOBS processes. Prints the milliseconds from the pool's start to its last frame written, without
the interpreter's start and the import of cv2.

  e2e_opencv_pool.py IN_PATTERN OUT_PATTERN FIRST LAST JOBS     (patterns with %04d for the number)"""

import multiprocessing
import sys
import time

import cv2


def copy(job):
    source, target = job
    image = cv2.imread(source, cv2.IMREAD_UNCHANGED)
    if image is None:
        return f"cannot read {source}"
    return None if cv2.imwrite(target, image) else f"cannot write {target}"


def main():
    source, target, first, last, jobs = sys.argv[1:6]
    work = [(source % n, target % n) for n in range(int(first), int(last) + 1)]
    start = time.perf_counter()
    with multiprocessing.Pool(int(jobs)) as pool:
        failures = [f for f in pool.map(copy, work, chunksize=1) if f]
    if failures:
        sys.exit(failures[0])
    print(f"{(time.perf_counter() - start) * 1000.0:.3f}")


if __name__ == "__main__":
    main()

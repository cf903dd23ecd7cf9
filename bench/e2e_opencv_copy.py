#!/usr/bin/python3
"""The PNG peer of the end-to-end bench: OpenCV's imread(IMREAD_UNCHANGED) and imwrite at its defaults,
with the id maps flthost reads beside the frame read as well. Prints the milliseconds of the calls,
without the interpreter's start and the import of cv2.

  e2e_opencv_copy.py IN OUT [ID_MAP...]"""

import sys
import time

import cv2

start = time.perf_counter()
image = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
if image is None:
    sys.exit(f"cannot read {sys.argv[1]}")
for path in sys.argv[3:]:
    if cv2.imread(path, cv2.IMREAD_UNCHANGED) is None:
        sys.exit(f"cannot read {path}")
if not cv2.imwrite(sys.argv[2], image):
    sys.exit(f"cannot write {sys.argv[2]}")
print(f"{(time.perf_counter() - start) * 1000.0:.3f}")

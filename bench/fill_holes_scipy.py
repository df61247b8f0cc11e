"""Times scipy.ndimage.binary_fill_holes on a raw binary image (one byte per pixel, nonzero is
foreground), into an output array reused across calls and into a new one per call. Prints the
best CPU seconds and page faults of each (reused first) and the number of pixels it fills."""
import sys

import numpy as np
from scipy import ndimage

from bench_scipy import both, touched


def main():
    path, rows, cols, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    image = np.fromfile(path, dtype=np.uint8).reshape(rows, cols) != 0
    out = touched(image, bool)
    reused_s, reused_f, new_s, new_f, filled = both(
        lambda: ndimage.binary_fill_holes(image),
        lambda o: ndimage.binary_fill_holes(image, output=o), out,
        lambda r: int(r.sum() - image.sum()), reps)
    print(reused_s, new_s, filled, reused_f, new_f)


if __name__ == "__main__":
    main()

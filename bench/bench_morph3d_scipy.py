"""The scipy.ndimage side of bench_morph3d: times one call on a raw binary volume (one byte per
voxel, nonzero is foreground) and prints its CPU seconds and the foreground voxels of its result.

  bench_morph3d_scipy.py dilate|fill <path> <slices> <rows> <cols>

dilate: binary_dilation by the 3 x 3 x 3 cube of ones; fill: binary_fill_holes.
"""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    op, path = sys.argv[1], sys.argv[2]
    shape = tuple(int(a) for a in sys.argv[3:6])
    volume = np.fromfile(path, dtype=np.uint8).reshape(shape) != 0
    start = time.process_time()
    if op == "dilate":
        out = ndimage.binary_dilation(volume, structure=np.ones((3, 3, 3), dtype=bool))
    else:
        out = ndimage.binary_fill_holes(volume)
    spent = time.process_time() - start
    print(spent, int(out.sum()))


if __name__ == "__main__":
    main()

"""The scipy.ndimage side of bench_morph3d: times a call on a raw binary volume (one byte per
voxel, nonzero is foreground) into a new array, then into an output array made and touched
before (output=), and prints "<seconds> <fg> <new seconds> <faults> <new faults>": the CPU
seconds and minor page faults of each call and the foreground voxels of the result.

  bench_morph3d_scipy.py dilate|fill <path> <slices> <rows> <cols>

dilate: binary_dilation by the 3 x 3 x 3 cube of ones; fill: binary_fill_holes.
"""
import sys

import numpy as np
from scipy import ndimage

from bench_scipy import both, touched


def main():
    op, path = sys.argv[1], sys.argv[2]
    shape = tuple(int(a) for a in sys.argv[3:6])
    volume = np.fromfile(path, dtype=np.uint8).reshape(shape) != 0
    cube = np.ones((3, 3, 3), dtype=bool)
    if op == "dilate":
        call = lambda o=None: ndimage.binary_dilation(volume, structure=cube, output=o)
    else:
        call = lambda o=None: ndimage.binary_fill_holes(volume, output=o)
    seconds, faults, new_seconds, new_faults, fg = both(call, call, touched(volume, bool),
                                                        lambda r: int(r.sum()))
    print(seconds, fg, new_seconds, faults, new_faults)


if __name__ == "__main__":
    main()

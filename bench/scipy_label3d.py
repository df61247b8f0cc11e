#!/usr/bin/python3
"""Times scipy.ndimage.label on a volume of 0/1 bytes for bench_label3d.

Usage: scipy_label3d.py PATH SLICES ROWS COLS CONNECTIVITY REPEATS
Labels REPEATS times into a new label array and as often into one int32 label array made and
touched before (output=), alternately, and prints "<seconds> <regions> <new seconds> <faults>
<new faults>": the best wall-clock seconds of each, the regions, and the minor page faults of
the best calls.
"""
import sys
import time

import numpy as np
from scipy import ndimage

from bench_scipy import both, touched


def main():
    path, slices, rows, cols, conn, repeats = sys.argv[1:7]
    shape = (int(slices), int(rows), int(cols))
    volume = np.fromfile(path, dtype=np.uint8).reshape(shape)
    # 6-neighbourhood: faces only; 26: faces, edges and corners.
    structure = ndimage.generate_binary_structure(3, 1 if conn == "6" else 3)
    # Wall-clock, as the benchmark times tarnic's side.
    seconds, faults, new_seconds, new_faults, count = both(
        lambda: ndimage.label(volume, structure=structure),
        lambda o: ndimage.label(volume, structure=structure, output=o),
        touched(volume, np.int32), lambda r: r[1], int(repeats), time.perf_counter)
    print(f"{seconds:.6f} {count} {new_seconds:.6f} {faults} {new_faults}")


if __name__ == "__main__":
    main()

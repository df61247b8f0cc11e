#!/usr/bin/python3
"""Times scipy.ndimage.label on a volume of 0/1 bytes for bench_label3d.

Usage: scipy_label3d.py PATH SLICES ROWS COLS CONNECTIVITY REPEATS
Prints the best of REPEATS labelling times in seconds and the number of regions.
"""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    path, slices, rows, cols, conn, repeats = sys.argv[1:7]
    shape = (int(slices), int(rows), int(cols))
    volume = np.fromfile(path, dtype=np.uint8).reshape(shape)
    # 6-neighbourhood: faces only; 26: faces, edges and corners.
    structure = ndimage.generate_binary_structure(3, 1 if conn == "6" else 3)
    best, count = float("inf"), 0
    for _ in range(int(repeats)):
        start = time.perf_counter()
        labels, count = ndimage.label(volume, structure=structure)
        best = min(best, time.perf_counter() - start)
        del labels
    print(f"{best:.6f} {count}")


if __name__ == "__main__":
    main()

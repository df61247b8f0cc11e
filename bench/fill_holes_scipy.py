"""Times scipy.ndimage.binary_fill_holes on a raw binary image (one byte per pixel, nonzero is
foreground): prints the best CPU seconds of the repetitions and the number of pixels it fills."""
import sys
import time

import numpy as np
from scipy import ndimage


def main():
    path, rows, cols, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    image = np.fromfile(path, dtype=np.uint8).reshape(rows, cols) != 0
    best, filled = None, None
    for _ in range(reps):
        start = time.process_time()
        filled = ndimage.binary_fill_holes(image)
        spent = time.process_time() - start
        best = spent if best is None else min(best, spent)
    print(best, int(filled.sum() - image.sum()))


if __name__ == "__main__":
    main()

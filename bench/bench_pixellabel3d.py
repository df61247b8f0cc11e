#!/usr/bin/python3
"""The voxel labellers against scipy.ndimage.label on the same volumes, in one interleaved run.

Usage: bench/bench_pixellabel3d.py [build folder of the benchmarks, default build/bench]
Volumes: seeded noise at foreground densities 0.1, 0.5 and 0.9 and blobby noise (box smoothing
of radius 2 and 5, cut at its median), 192^3 voxels each. Each round times scipy (a new label
array per call) and the tarnic labeller (a new label volume per call), a few calls each; the
best call of all rounds counts. The ratio target is tarnic / scipy <= 0.5.
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage

SIZE = 192
ROUNDS = 3
CALLS = 3


def volumes():
    rng = np.random.default_rng(17)
    for d in (0.1, 0.5, 0.9):
        yield "noise%.1f" % d, rng.random((SIZE, SIZE, SIZE)) < d
    for r in (2, 5):
        smooth = ndimage.uniform_filter(rng.random((SIZE, SIZE, SIZE)), size=2 * r + 1)
        yield "blobby_r%d" % r, smooth > np.median(smooth)


def scipy_best(vol, structure):
    best = float("inf")
    for _ in range(CALLS):
        t0 = time.process_time()
        _, n = ndimage.label(vol, structure=structure)
        best = min(best, time.process_time() - t0)
    return best, n


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    helper = os.path.join(bench, "bench_pixellabel3d")
    print("%-11s %4s %12s %12s %14s %12s" % ("volume", "nb", "tarnic ms", "scipy ms",
                                            "tarnic/scipy", "components"))
    with tempfile.TemporaryDirectory() as tmp:
        for name, vol in volumes():
            path = os.path.join(tmp, name + ".raw")
            (vol.astype(np.uint8) * 255).tofile(path)
            for nb, conn in ((6, 1), (26, 3)):
                structure = ndimage.generate_binary_structure(3, conn)
                ours = theirs = float("inf")
                n_ours = n_theirs = None
                for _ in range(ROUNDS):
                    t, n_theirs = scipy_best(vol, structure)
                    theirs = min(theirs, t)
                    out = subprocess.run([helper, path, str(SIZE), str(SIZE), str(SIZE), str(nb),
                                          str(CALLS)], capture_output=True, text=True, check=True)
                    t, n = out.stderr.split()
                    ours = min(ours, float(t))
                    n_ours = int(n)
                ratio = ours / theirs
                same = "" if n_ours == n_theirs else " DIFFERS (scipy %d)" % n_theirs
                print("%-11s %4d %12.2f %12.2f %8.3f %-5s %12d%s" % (
                    name, nb, ours * 1e3, theirs * 1e3, ratio,
                    "ok" if ratio <= 0.5 else "MISSED", n_ours, same))


if __name__ == "__main__":
    main()

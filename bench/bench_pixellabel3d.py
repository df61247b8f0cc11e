#!/usr/bin/python3
"""The voxel labellers against scipy.ndimage.label on the same volumes, in one interleaved run.

Usage: bench/bench_pixellabel3d.py [build folder of the benchmarks, default build/bench]
Volumes: seeded noise at foreground densities 0.1, 0.5 and 0.9 and blobby noise (box smoothing
of radius 2 and 5, cut at its median), 192^3 voxels each. Each round times scipy and the tarnic
labeller, a few calls each; the best call of all rounds counts. tarnic takes a new label volume
per call from its heap, which keeps the pages, so the headline ratio (target: tarnic / scipy
<= 0.5) is against scipy labelling into one label array kept across calls (output=); beside it,
scipy into a new label array per call. The page faults are those of the best calls.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import ndimage

from bench_scipy import both, touched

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


def scipy_best(vol, structure, out):
    """(seconds, faults) into out, the same into a new array, and the components."""
    seconds, faults, new_seconds, new_faults, n = both(
        lambda: ndimage.label(vol, structure=structure),
        lambda o: ndimage.label(vol, structure=structure, output=o), out, lambda r: r[1], CALLS)
    return (seconds, faults), (new_seconds, new_faults), n


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    helper = os.path.join(bench, "bench_pixellabel3d")
    print("%-11s %4s %10s %7s %9s %7s %14s %10s %7s %10s %11s" % (
        "volume", "nb", "tarnic ms", "faults", "scipy ms", "faults", "tarnic/scipy",
        "scipy_new", "faults", "/scipy_new", "components"))
    with tempfile.TemporaryDirectory() as tmp:
        for name, vol in volumes():
            path = os.path.join(tmp, name + ".raw")
            (vol.astype(np.uint8) * 255).tofile(path)
            labels = touched(vol, np.int32)
            for nb, conn in ((6, 1), (26, 3)):
                structure = ndimage.generate_binary_structure(3, conn)
                inf = (float("inf"), 0)
                ours, theirs, theirs_new = inf, inf, inf
                n_ours = n_theirs = None
                for _ in range(ROUNDS):
                    t, t_new, n_theirs = scipy_best(vol, structure, labels)
                    theirs, theirs_new = min(theirs, t), min(theirs_new, t_new)
                    out = subprocess.run([helper, path, str(SIZE), str(SIZE), str(SIZE), str(nb),
                                          str(CALLS)], capture_output=True, text=True, check=True)
                    t, n, faults = out.stderr.split()
                    ours = min(ours, (float(t), int(faults)))
                    n_ours = int(n)
                ratio = ours[0] / theirs[0]
                same = "" if n_ours == n_theirs else " DIFFERS (scipy %d)" % n_theirs
                print("%-11s %4d %10.2f %7d %9.2f %7d %8.3f %-5s %10.2f %7d %10.3f %11d%s" % (
                    name, nb, ours[0] * 1e3, ours[1], theirs[0] * 1e3, theirs[1], ratio,
                    "ok" if ratio <= 0.5 else "MISSED", theirs_new[0] * 1e3, theirs_new[1],
                    ours[0] / theirs_new[0], n_ours, same))


if __name__ == "__main__":
    main()

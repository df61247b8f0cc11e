"""The scipy.ndimage side of bench_morph_bytes: reads commands on standard input, one a line,
and answers each with one line.

  load <path> <rows> <cols>   the image: rows x cols bytes, nonzero = foreground -> "ok"
  dilate <k>                  binary_dilation by a k x k square of ones, reflected as scipy
                              needs it to give the unreflected dilation
  fill                        binary_fill_holes
  anything else               -> "ok"

dilate and fill answer "<cpu seconds> <fg> <new seconds> <faults> <new faults>": one call into an
output array kept across calls (output=), one into a new array, and the minor page faults of each.

Answers "unavailable" to every command when numpy or scipy cannot be imported.
"""
import sys

try:
    import numpy as np
    from scipy import ndimage

    from bench_scipy import both, touched
except ImportError:
    np = None

image = out = None
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if np is None:
        print("unavailable", flush=True)
        continue
    if words[0] == "load":
        rows, cols = int(words[2]), int(words[3])
        image = np.fromfile(words[1], dtype=np.uint8).reshape(rows, cols) != 0
        out = touched(image, bool)
        print("ok", flush=True)
        continue
    if words[0] == "dilate":
        k = int(words[1])
        structure = np.ones((k, k), dtype=bool)[::-1, ::-1]
        call = lambda o=None: ndimage.binary_dilation(image, structure=structure, output=o)
    elif words[0] == "fill":
        call = lambda o=None: ndimage.binary_fill_holes(image, output=o)
    else:
        print("ok", flush=True)
        continue
    seconds, faults, new_seconds, new_faults, fg = both(call, call, out, lambda r: int(r.sum()))
    print(seconds, fg, new_seconds, faults, new_faults, flush=True)

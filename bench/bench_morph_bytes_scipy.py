"""The scipy.ndimage side of bench_morph_bytes: reads commands on standard input, one a line,
and answers each with one line.

  load <path> <rows> <cols>   the image: rows x cols bytes, nonzero = foreground -> "ok"
  dilate <k>                  binary_dilation by a k x k square of ones, reflected as scipy
                              needs it to give the unreflected dilation -> "<cpu seconds> <fg>"
  fill                        binary_fill_holes -> "<cpu seconds> <fg>"
  anything else               -> "ok"

Answers "unavailable" to every command when numpy or scipy cannot be imported.
"""
import sys
import time

try:
    import numpy as np
    from scipy import ndimage
except ImportError:
    np = None

image = None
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
        print("ok", flush=True)
        continue
    if words[0] == "dilate":
        k = int(words[1])
        structure = np.ones((k, k), dtype=bool)[::-1, ::-1]
        t = time.process_time()
        out = ndimage.binary_dilation(image, structure=structure)
    elif words[0] == "fill":
        t = time.process_time()
        out = ndimage.binary_fill_holes(image)
    else:
        print("ok", flush=True)
        continue
    seconds = time.process_time() - t
    print(seconds, int(out.sum()), flush=True)

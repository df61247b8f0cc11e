"""What the scipy sides of the benchmarks share: a call timed by its CPU time together with the
minor page faults the process takes during it, and the two ways a caller gets its output."""
import resource
import time


def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def measure(call, summary, repeats=1, clock=time.process_time):
    """Runs call() repeats times, each result summarised by summary() untimed and released before
    the next call: (best seconds of clock, CPU time by default, page faults of that call, summary
    of the last result)."""
    best, best_faults, last = None, None, None
    for _ in range(repeats):
        before = faults()
        start = clock()
        result = call()
        spent = clock() - start
        taken = faults() - before
        last = summary(result)
        del result
        if best is None or spent < best:
            best, best_faults = spent, taken
    return best, best_faults, last


def touched(like, dtype):
    """An output array the shape of like whose pages are already mapped, as after a first call."""
    import numpy as np

    out = np.empty(like.shape, dtype=dtype)
    out.fill(0)
    return out


def both(fresh, into, out, summary, repeats=1, clock=time.process_time):
    """The call into a new array each time (fresh()) and into out, reused (into(out)), timed
    alternately: (reused seconds, reused faults, new seconds, new faults, summary)."""
    reused = new = None
    for _ in range(repeats):
        n = measure(fresh, summary, clock=clock)
        r = measure(lambda: into(out), lambda _: None, clock=clock)
        new = n if new is None or n[0] < new[0] else new
        reused = r if reused is None or r[0] < reused[0] else reused
    return reused[0], reused[1], new[0], new[1], new[2]

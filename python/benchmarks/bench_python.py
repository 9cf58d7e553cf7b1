#!/usr/bin/env python3
"""Speed of the Python binding: loglik_many's scaling over threads and the
per-call overhead of loglik.

    python3 python/benchmarks/bench_python.py [--bench-gen build/pflik-bench-gen]
        [--particles 5000] [--vectors 8] [--threads 1,2,4,8] [--rounds 5]

Scaling: `--vectors` dsge-shaped vectors (pflik-bench-gen dsge, each with
its own seed) through loglik_many on each thread count; the thread counts
take turns within each round, so that all see the same state of the
machine, and the median over the rounds is printed with the speed-up over
the first count.

Overhead: loglik on a tiny model (1 state, 1 series, 3 periods, 10
particles) and on a vector with no periods, per call, the best of several
timeit repeats.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
import timeit

import numpy as np

import pflik


def dsge_vectors(bench_gen, particles, count):
    text = subprocess.run([bench_gen, "dsge", "--particles", str(particles)],
                          capture_output=True, text=True, check=True).stdout
    v = np.array(text.split(), dtype=float)
    out = []
    for i in range(count):
        w = v.copy()
        w[0] = 20240611 + i
        out.append(w)
    return out


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench-gen", default=os.path.join(here, "..", "..", "build", "pflik-bench-gen"))
    ap.add_argument("--particles", type=int, default=5000)
    ap.add_argument("--vectors", type=int, default=8)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args(argv)
    counts = [int(t) for t in args.threads.split(",")]

    vectors = dsge_vectors(args.bench_gen, args.particles, args.vectors)
    want = pflik.loglik_many(vectors, threads=1)
    times = {n: [] for n in counts}
    for _ in range(args.rounds):
        for n in counts:
            start = time.perf_counter()
            got = pflik.loglik_many(vectors, threads=n)
            times[n].append(time.perf_counter() - start)
            assert all(np.array_equal(g.view(np.uint64), w.view(np.uint64))
                       for g, w in zip(got, want))
    print("loglik_many: %d dsge vectors of %d particles, %d rounds, usable cores %d"
          % (args.vectors, args.particles, args.rounds, pflik.usable_cores()))
    print("%8s  %10s  %10s  %10s  %8s" % ("threads", "median s", "min s", "max s", "speed-up"))
    base = statistics.median(times[counts[0]])
    for n in counts:
        med = statistics.median(times[n])
        print("%8d  %10.3f  %10.3f  %10.3f  %8.2f" % (n, med, min(times[n]), max(times[n]),
                                                      base / med))

    tiny = np.array([7, 10, 1, 0, 1, 3, 0.0, 0.9, 0.5, 0.0, 1.0, 0.3, 0.1, -0.2, 0.4, 0.0, 1.0])
    empty = np.array([7, 10, 0, 0, 0, 0], dtype=float)
    tiny_list = list(tiny)
    print("\nper call (best of 7 repeats):")
    for label, stmt in (("loglik(tiny model), float64 array", lambda: pflik.loglik(tiny)),
                        ("loglik(tiny model), Python list", lambda: pflik.loglik(tiny_list)),
                        ("loglik(no periods)", lambda: pflik.loglik(empty)),
                        ("loglik_many([tiny], threads=1)", lambda: pflik.loglik_many([tiny], threads=1)),
                        ("loglik_many([tiny] * 100) / 100, threads=1",
                         lambda: pflik.loglik_many([tiny] * 100, threads=1))):
        number = 20000 if "100" not in label else 200
        best = min(timeit.repeat(stmt, number=number, repeat=7)) / number
        if "100" in label:
            best /= 100
        print("  %-44s %8.2f us" % (label, best * 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())

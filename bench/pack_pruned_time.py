"""The time of one pruned packing on the growth example's model (3 states,
4 quadratic rows, 2 series, 120 periods), in Python (the example's
packed(): its decision rule, then pflik.pack_pruned) and in Octave
(pflik_pack_pruned(setfield(m, 'seed', s)), as the example's .m times it).

    PYTHONPATH=build/python /usr/bin/python3 bench/pack_pruned_time.py [--host DIR] [--runs 7]

--host names the Octave folder to time: a build folder with
pflik_pack_pruned.m and private/pruned_pack.mex (default build/), or an
older checkout's host/ with its interpreted packer, beside this one;
PYTHONPATH picks the Python package. Prints the median over the runs of
each run's mean time per call."""

import argparse
import statistics
import subprocess
import sys
import timeit
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
import growth_second_order as growth  # noqa: E402
import pflik  # noqa: E402

THETA = (0.9, 0.06)


def model():
    """The example's fields at THETA, with 120 periods of data near the steady state."""
    data = growth.steady_state()[growth.OBS_IDX] * (
        1 + 0.02 * np.random.default_rng(1).standard_normal((120, 2)))
    return data, dict(growth.decision_rule(*THETA), meas_sd=growth.meas_sd(), observations=data,
                      seed=1, n_particles=6)


def octave_value(a):
    """An Octave expression of the float64 array a, exact (its bits in hexadecimal)."""
    a = np.atleast_2d(np.asarray(a, dtype=np.float64))
    words = ";".join("'%016x'" % w for w in a.reshape(-1, order="F").view(np.uint64))
    return "reshape(hex2num([%s]), %d, %d)" % (words, a.shape[0], a.shape[1])


def octave_seconds(host, fields, runs, calls):
    """The median over runs of Octave's mean seconds per call."""
    m = dict(fields, state_idx=np.asarray(fields["state_idx"]) + 1,
             obs_idx=np.asarray(fields["obs_idx"]) + 1)
    lines = ["m = struct();"] + ["m.%s = %s;" % (k, octave_value(v)) for k, v in m.items()]
    lines += ["t = zeros(1, %d);" % runs,
              "for r = 1:%d, s0 = tic; for s = 1:%d, v = pflik_pack_pruned(setfield(m, 'seed', s));"
              " end; t(r) = toc(s0) / %d; end" % (runs, calls, calls),
              "printf('%.9g\\n', median(t));"]
    out = subprocess.run(["octave", "--no-gui", "--no-history", "-q", "--path", str(host),
                          "--eval", "\n".join(lines)], capture_output=True, text=True, check=True)
    return float(out.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default=str(ROOT / "build"))
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    data, fields = model()
    calls = 2000
    example = [timeit.timeit(lambda: growth.packed(data, THETA, 6, 1), number=calls) / calls
               for _ in range(args.runs)]
    alone = [timeit.timeit(lambda: pflik.pack_pruned(**fields), number=calls) / calls
             for _ in range(args.runs)]
    print("python %s: packed() %.4f ms, pack_pruned alone %.4f ms"
          % (pflik.__file__, 1e3 * statistics.median(example), 1e3 * statistics.median(alone)))
    print("octave %s: pflik_pack_pruned %.4f ms"
          % (args.host, 1e3 * octave_seconds(args.host, fields, args.runs, 400)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""pflik demo: the model of examples/demo.m, simulated and filtered from
Python.

Simulates 50 periods from a small nonlinear state-space model, packs the
model with pflik.pack, evaluates its log-likelihood with pflik.loglik and
prints the contribution of every period and their sum.

Run with pflik installed (see the README), or from a CMake build:
    .venv/bin/python examples/demo.py
    PYTHONPATH=build/python /usr/bin/python3 examples/demo.py

The model: two AR(1)-type states x_t, one quadratic value
    c_t = 0.05 + 0.3 c_{t-1} + x_t(1)^2 + 0.5 x_t(2)^2 + x_t(1) x_t(2)
and two observed series y_t = obs_const + obs_loading (c_t; x_t) + noise,
defined in demo_model.py, which the other examples share: filter_states.py
(filtered states and effective sample size), loglik_profile.py (the
log-likelihood along one parameter) and estimate.py (particle marginal
Metropolis-Hastings).
"""

import os
import sys

import numpy as np

import pflik

# The shared model of the examples lives beside this file (examples/
# demo_model.py); the folder is put on the path also when this file is
# loaded some other way than as a script (runpy.run_path, exec).
_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from demo_model import DATA_SEED, N_PERIODS, demo_model, simulate  # noqa: E402


def main() -> None:
    m = demo_model()
    m["observations"] = simulate(m, N_PERIODS, np.random.default_rng(DATA_SEED))
    y = m["observations"]

    v = pflik.pack(m)
    ll = pflik.loglik(v)

    print("pflik demo: %d states, %d quadratic value, %d series, %d periods, %d particles"
          % (v[2], v[3], v[4], v[5], v[1]))
    print("packed input: %d elements\n" % v.size)
    print("%6s  %10s  %10s  %12s  %12s" % ("period", "y(1)", "y(2)", "loglik(t)", "running sum"))
    running = 0.0
    for t in range(N_PERIODS):
        running += ll[t]
        print("%6d  %10.4f  %10.4f  %12.6f  %12.6f" % (t + 1, y[t, 0], y[t, 1], ll[t], running))
    print("\nlog-likelihood (sum over %d periods): %.10f" % (N_PERIODS, ll.sum()))

    # The same data under the model without its quadratic block: pack takes
    # empty blocks, and the fit is visibly worse.
    w = dict(m, quad_const=np.zeros(0), quad_linear=np.zeros((0, 2)),
             quad_hessian=np.zeros((2, 0)), obs_loading=m["obs_loading"][:, 1:])
    print("without the quadratic block:          %.10f" % pflik.loglik(pflik.pack(w)).sum())
    print("same call again (bit-identical):      %.10f" % pflik.loglik(v).sum())


if __name__ == "__main__":
    main()

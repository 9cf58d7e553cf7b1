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
and two observed series y_t = obs_const + obs_loading (c_t; x_t) + noise.
"""

from typing import Any, Dict

import numpy as np

import pflik

N_PERIODS = 50


def demo_model() -> Dict[str, Any]:
    """The model's fields, without observations."""
    return dict(
        seed=20240601,                       # seed of the filter's own random stream
        n_particles=1000,
        trans_const=np.array([0.0, 0.0]),
        trans_matrix=np.array([[0.8, 0.1],
                               [0.0, 0.6]]),
        shock_loading=np.array([[0.3, 0.0],
                                [0.1, 0.25]]),
        obs_const=np.array([0.1, -0.2]),
        obs_loading=np.array([[1.0, 0.5, 0.0],   # columns: c, x(1), x(2)
                              [0.8, 0.0, 1.0]]),
        obs_noise_scale=np.diag([0.2, 0.15]),
        quad_const=np.array([0.05]),
        quad_linear=np.array([[0.3, 0.0, 0.0]]),  # acts on z = (c_{t-1}; x_t)
        quad_hessian=np.array([[0.0, 0.0, 0.0],   # z' H z, no factor 1/2
                               [0.0, 1.0, 0.5],
                               [0.0, 0.5, 0.5]]),
        init_mean=np.array([0.0, 0.0]),
        init_chol=np.array([[0.5, 0.0],
                            [0.0, 0.4]]),
    )


def simulate(m: Dict[str, Any], n_periods: int, rng: np.random.Generator) -> np.ndarray:
    """Observations (n_periods x n_obs) from one path of the model's own
    equations."""
    def quad(z: np.ndarray) -> np.ndarray:
        return m["quad_const"] + m["quad_linear"] @ z + z @ m["quad_hessian"] @ z

    x = m["init_mean"] + m["init_chol"] @ rng.standard_normal(2)
    c = quad(np.concatenate([[0.0], x]))
    y = np.zeros((n_periods, 2))
    for t in range(n_periods):
        x = m["trans_const"] + m["trans_matrix"] @ x + m["shock_loading"] @ rng.standard_normal(2)
        c = quad(np.concatenate([c, x]))
        y[t] = (m["obs_const"] + m["obs_loading"] @ np.concatenate([c, x])
                + np.diag(m["obs_noise_scale"]) * rng.standard_normal(2))
    return y


def main() -> None:
    m = demo_model()
    m["observations"] = simulate(m, N_PERIODS, np.random.default_rng(7))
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

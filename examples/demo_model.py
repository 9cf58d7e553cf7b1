"""The model of the pflik examples, and data simulated from it.

Shared by demo.py, filter_states.py, loglik_profile.py and estimate.py (the
Python counterpart of demo_model.m). The model: two AR(1)-type states x_t,
one quadratic value

    c_t = 0.05 + 0.3 c_{t-1} + x_t(1)^2 + 0.5 x_t(2)^2 + x_t(1) x_t(2)

and two observed series y_t = obs_const + obs_loading (c_t; x_t) + noise,
with 1000 particles and the filter's seed 20240601.

    >>> import numpy as np, pflik
    >>> from demo_model import demo_model, simulate_path, with_parameters
    >>> m = demo_model()
    >>> path = simulate_path(m, 100, np.random.default_rng(7))
    >>> m["observations"] = path.y
    >>> d = pflik.diagnose(pflik.pack(m))           # d.mean[:, 1] filters path.x[:, 0]
    >>> v = pflik.pack(with_parameters(m, rho_1=0.7), seed=3)

The simulated path's rows come in the order of the filter's particle (and
of the columns of pflik.diagnose's mean and std): the quadratic block c_t
first, then the states x_t.
"""

from typing import Any, Dict, NamedTuple

import numpy as np

#: Periods of the demo (demo.py) and the seed of the data it simulates.
N_PERIODS = 50
DATA_SEED = 7

#: Parameters the examples vary: name -> (field, index into the field).
PARAMETERS = {
    "rho_1": ("trans_matrix", (0, 0)),     # persistence of the first state
    "sigma_1": ("shock_loading", (0, 0)),  # scale of the first state's innovations
}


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


class Path(NamedTuple):
    """One simulated path, row t = period t + 1."""

    c: np.ndarray   # (n_periods, 1): the quadratic value c_t
    x: np.ndarray   # (n_periods, 2): the states x_t
    y: np.ndarray   # (n_periods, 2): the observations y_t

    def particle_rows(self) -> np.ndarray:
        """(n_periods, 3): (c_t, x_t), the columns of pflik.diagnose's mean."""
        return np.hstack([self.c, self.x])


def simulate_path(m: Dict[str, Any], n_periods: int, rng: np.random.Generator) -> Path:
    """One path of the model's own equations: x_0 from the initial
    distribution, c_0 from z = (0; x_0), then n_periods periods. Draws two
    normals for x_0 and, every period, two for the innovations and two for
    the measurement errors, in that order."""
    def quad(z: np.ndarray) -> np.ndarray:
        return m["quad_const"] + m["quad_linear"] @ z + z @ m["quad_hessian"] @ z

    x = m["init_mean"] + m["init_chol"] @ rng.standard_normal(2)
    c = quad(np.concatenate([[0.0], x]))
    cs = np.zeros((n_periods, 1))
    xs = np.zeros((n_periods, 2))
    y = np.zeros((n_periods, 2))
    for t in range(n_periods):
        x = m["trans_const"] + m["trans_matrix"] @ x + m["shock_loading"] @ rng.standard_normal(2)
        c = quad(np.concatenate([c, x]))
        cs[t] = c
        xs[t] = x
        y[t] = (m["obs_const"] + m["obs_loading"] @ np.concatenate([c, x])
                + np.diag(m["obs_noise_scale"]) * rng.standard_normal(2))
    return Path(cs, xs, y)


def simulate(m: Dict[str, Any], n_periods: int, rng: np.random.Generator) -> np.ndarray:
    """Observations (n_periods x n_obs) from one path of the model's own
    equations (simulate_path(...).y)."""
    return simulate_path(m, n_periods, rng).y


def true_value(name: str) -> float:
    """The value of a parameter of PARAMETERS in demo_model()."""
    field, index = PARAMETERS[name]
    return float(demo_model()[field][index])


def with_parameters(m: Dict[str, Any], **values: float) -> Dict[str, Any]:
    """A copy of the model with the named parameters of PARAMETERS set
    (the other fields are shared with m, not copied)."""
    out = dict(m)
    for name, value in values.items():
        field, index = PARAMETERS[name]
        block = np.array(out[field], dtype=np.float64)   # a copy
        block[index] = value
        out[field] = block
    return out

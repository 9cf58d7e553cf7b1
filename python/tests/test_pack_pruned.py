"""pflik.pack_pruned and pflik.simulate_pruned: a pruned second-order
decision rule as a packed model.

The mapping is checked by simulation: the packed model's own recursion,
written here from the packed blocks (independently of the filter and of
the package's code), reproduces simulate_pruned with the same shocks; the
same check fails for deliberately wrong mappings. Without second-order
terms the filter's likelihood agrees with a Kalman filter of the
first-order system. Then the errors, and the vector of the Octave helper
pflik_pack_pruned, bit for bit."""

import json
import math
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import pflik
from conftest import ROOT, same_bits


# --- decision rules -------------------------------------------------------------------

def random_rule(rng, n_y, n_s, n_e, n_obs, second_order=True):
    """Random decision-rule matrices with stable states (spectral radius of
    g_x^s 0.85), an asymmetric g_xx, nonzero g_xu and g_ss, a correlated
    Sigma; states and observed series at random rows (they may overlap)."""
    state_idx = rng.permutation(n_y)[:n_s]
    obs_idx = rng.permutation(n_y)[:n_obs]
    g_x = rng.normal(size=(n_y, n_s))
    if n_s:
        g_x *= 0.85 / np.max(np.abs(np.linalg.eigvals(g_x[state_idx])))
    root = rng.normal(size=(n_e, n_e))
    scale = 0.0 if not second_order else 0.3
    return dict(
        g_x=g_x, g_u=rng.normal(size=(n_y, n_e)),
        g_xx=scale * rng.normal(size=(n_y, n_s * n_s)),
        g_xu=scale * rng.normal(size=(n_y, n_s * n_e)),
        g_uu=scale * rng.normal(size=(n_y, n_e * n_e)),
        g_ss=scale * rng.normal(size=n_y),
        ybar=rng.normal(size=n_y),
        state_idx=state_idx, obs_idx=obs_idx,
        Sigma=0.2 * (root @ root.T + n_e * np.eye(n_e)) / n_e,
    )


def rule_fields(m):
    return {k: m[k] for k in ("g_x", "g_u", "g_xx", "g_xu", "g_uu", "g_ss", "ybar",
                              "state_idx", "obs_idx")}


def packed(m, observations, meas_sd, seed=1, n_particles=100):
    return pflik.pack_pruned(**m, meas_sd=meas_sd, observations=observations, seed=seed,
                             n_particles=n_particles)


def counts(m):
    return len(m["state_idx"]), m["g_u"].shape[1], len(m["obs_idx"])


# --- the packed model's own recursion ------------------------------------------------

def packed_recursion(d, x0, e, eps):
    """y_1..y_T, x_1..x_T and c_1..c_T of the packed model (the README's
    equations) from the unpacked blocks d: c_0 = map((0; x0)), then
    x_t = trans_const + trans_matrix x_{t-1} + shock_loading e_t,
    c_t(k) = quad_const(k) + quad_linear(k, :) z + z' H_k z with z = (c_{t-1}; x_t),
    y_t = obs_const + obs_loading (c_t; x_t) + noise scale * eps_t."""
    n_quad, n_vars = d["n_quad"], d["n_vars"]
    hessians = [d["quad_hessian"][:, k * n_vars:(k + 1) * n_vars] for k in range(n_quad)]

    def quad(c, x):
        z = np.concatenate([c, x])
        return np.array([d["quad_const"][k] + d["quad_linear"][k] @ z + z @ hessians[k] @ z
                         for k in range(n_quad)])

    x = np.asarray(x0, dtype=float)
    c = quad(np.zeros(n_quad), x)
    ys, xs, cs = [], [], []
    for t in range(e.shape[0]):
        x = d["trans_const"] + d["trans_matrix"] @ x + d["shock_loading"] @ e[t]
        c = quad(c, x)
        ys.append(d["obs_const"] + d["obs_loading"] @ np.concatenate([c, x])
                  + np.diag(d["obs_noise_scale"]) * eps[t])
        xs.append(x)
        cs.append(c)
    return np.array(ys), np.array(xs), np.array(cs)


def scenario(shape, seed, n_periods=40):
    """A rule, draws and both simulations. The packed recursion starts from
    x_0 = (s^f_{-1}; u_0); simulate_pruned from s^f_{-1} and s^s_{-1} = 0
    with the shocks u_0 .. u_T, so that its rows 1.. are y_1 .. y_T (the
    packed model's first period, as documented)."""
    rng = np.random.default_rng(seed)
    n_y, n_s, n_e, n_obs = shape
    m = random_rule(rng, n_y, n_s, n_e, n_obs)
    L = np.linalg.cholesky(m["Sigma"])
    sf_start = rng.normal(size=n_s)
    e = rng.normal(size=(n_periods + 1, n_e))          # e[0] gives u_0
    eps = rng.normal(size=(n_periods, n_obs))
    meas_sd = rng.uniform(0.1, 0.5, size=n_obs)
    sim = pflik.simulate_pruned(**rule_fields(m), shocks=e @ L.T,
                                errors=np.vstack([np.zeros(n_obs), eps * meas_sd]),
                                sf0=sf_start)
    d = pflik.unpack(packed(m, np.zeros((n_periods, n_obs)), meas_sd))
    # The packed model's innovations: any values for the rows of s^f (their
    # loadings are zero), the shocks' standard normals for the rows of u.
    e_packed = np.hstack([rng.normal(size=(n_periods, n_s)), e[1:]])
    x0 = np.concatenate([sf_start, L @ e[0]])
    return m, sim, d, (x0, e_packed, eps)


def mismatch(sim, recursion, n_s):
    """The largest difference between the two simulations (observables,
    s^f and s^s), relative to the size of the values."""
    y, x, c = recursion
    pairs = [(sim.y[1:], y), (sim.sf[:-1], x[:, :n_s]), (sim.ss[1:], c[:, :n_s])]
    return max(np.max(np.abs(a - b)) / max(1.0, np.max(np.abs(a))) if a.size else 0.0
               for a, b in pairs)


SHAPES = [  # n_y, n_s, n_e, n_obs
    (2, 1, 1, 1),
    (5, 2, 3, 2),
    (6, 3, 2, 4),
    (4, 2, 2, 4),
    (7, 4, 1, 3),
    (3, 0, 2, 2),
]


@pytest.mark.parametrize("shape", SHAPES, ids=["n_y%d-n_s%d-n_e%d-n_obs%d" % s for s in SHAPES])
@pytest.mark.parametrize("seed", [1, 2])
def test_the_packed_recursion_reproduces_the_simulation(shape, seed):
    m, sim, d, draws = scenario(shape, seed)
    n_s, n_e, n_obs = counts(m)
    assert (d["n_states"], d["n_quad"], d["n_obs"]) == (n_s + n_e, n_s + n_obs, n_obs)
    assert mismatch(sim, packed_recursion(d, *draws), n_s) < 1e-10
    # The second-order terms matter on these paths: dropping them moves y.
    first = pflik.simulate_pruned(**dict(rule_fields(m), g_xx=0 * m["g_xx"], g_xu=0 * m["g_xu"],
                                         g_uu=0 * m["g_uu"], g_ss=0 * m["g_ss"]),
                                  shocks=np.zeros((3, n_e)) + 1.0, errors=np.zeros((3, n_obs)))
    again = pflik.simulate_pruned(**rule_fields(m), shocks=np.zeros((3, n_e)) + 1.0,
                                  errors=np.zeros((3, n_obs)))
    assert np.max(np.abs(first.y - again.y)) > 1e-3


def test_the_initial_distribution_is_the_stationary_one():
    """init_chol init_chol' = blockdiag(P, Sigma), P solving P = A P A' + B Sigma B'
    (here by a linear solve of the vectorised equation)."""
    rng = np.random.default_rng(5)
    m = random_rule(rng, 6, 3, 2, 2)
    n_s, n_e, _ = counts(m)
    d = pflik.unpack(packed(m, np.zeros((2, 2)), [0.1, 0.2]))
    A = m["g_x"][m["state_idx"]]
    B = m["g_u"][m["state_idx"]]
    Q = B @ m["Sigma"] @ B.T
    P = np.linalg.solve(np.eye(n_s * n_s) - np.kron(A, A), Q.reshape(-1)).reshape(n_s, n_s)
    want = np.zeros((n_s + n_e, n_s + n_e))
    want[:n_s, :n_s] = P
    want[n_s:, n_s:] = m["Sigma"]
    chol = d["init_chol"]
    assert np.allclose(chol @ chol.T, want, rtol=1e-10, atol=1e-12 * np.max(np.abs(want)))
    assert np.all(np.triu(chol, 1) == 0) and np.all(d["init_mean"] == 0)


# Wrong mappings, each applied to the blocks of a correct vector: the check
# of the simulation must fail for every one of them.
def _hessian_view(d, k):
    n_vars = d["n_vars"]
    return d["quad_hessian"][:, k * n_vars:(k + 1) * n_vars]


def _rows_of_c(m):
    return list(m["state_idx"]) + list(m["obs_idx"])


def _without_half_in_gxx(d, m):
    n_s, q = counts(m)[0], d["n_quad"]
    for k in range(q):
        _hessian_view(d, k)[q:q + n_s, q:q + n_s] *= 2


def _gxx_upper_triangle_only(d, m):
    # Reads g_xx as if symmetric: s_i s_j (i < j) taken once with g_xx(i, j), no 1/2.
    n_s, q = counts(m)[0], d["n_quad"]
    for k, row in enumerate(_rows_of_c(m)):
        h = _hessian_view(d, k)
        for a in range(n_s):
            for b in range(n_s):
                h[q + a, q + b] = (0.5 * m["g_xx"][row, a * n_s + b] if a == b else
                                   m["g_xx"][row, a * n_s + b] if a < b else 0.0)


def _gxu_transposed_kron(d, m):
    # Reads g_xu in the order u kron s: column j * n_s + i for s_i u_j.
    n_s, n_e, _ = counts(m)
    q = d["n_quad"]
    for k, row in enumerate(_rows_of_c(m)):
        h = _hessian_view(d, k)
        for a in range(n_s):
            for b in range(n_e):
                h[q + a, q + n_s + b] = m["g_xu"][row, b * n_s + a]


def _without_half_in_guu(d, m):
    n_s, q = counts(m)[0], d["n_quad"]
    for k in range(q):
        _hessian_view(d, k)[q + n_s:, q + n_s:] *= 2


def _without_half_in_gss(d, m):
    d["quad_const"] += 0.5 * m["g_ss"][_rows_of_c(m)]


def _upper_factor_of_sigma(d, m):
    n_s = counts(m)[0]
    block = d["shock_loading"][n_s:, n_s:]
    d["shock_loading"][n_s:, n_s:] = block.T


def _no_second_order_state_in_observables(d, m):
    n_s = counts(m)[0]
    d["quad_linear"][n_s:, :n_s] = 0


def _observables_on_current_first_order_state(d, m):
    # m_t loading s^f_t (= g_x^s s^f_{t-1} + g_u^s u_t) instead of s^f_{t-1}.
    n_s, q = counts(m)[0], d["n_quad"]
    gx_o = m["g_x"][m["obs_idx"]]
    gx_s, gu_s = m["g_x"][m["state_idx"]], m["g_u"][m["state_idx"]]
    d["quad_linear"][n_s:, q:q + n_s] = gx_o @ gx_s
    d["quad_linear"][n_s:, q + n_s:] += gx_o @ gu_s


MUTATIONS = [
    ("g_xx without its 1/2", _without_half_in_gxx),
    ("g_xx as if symmetric (upper triangle)", _gxx_upper_triangle_only),
    ("g_xu in the transposed Kronecker order", _gxu_transposed_kron),
    ("g_uu without its 1/2", _without_half_in_guu),
    ("g_ss without its 1/2", _without_half_in_gss),
    ("upper Cholesky factor of Sigma", _upper_factor_of_sigma),
    ("no s^s_{t-1} in the observables", _no_second_order_state_in_observables),
    ("observables on s^f_t, not s^f_{t-1}", _observables_on_current_first_order_state),
]


@pytest.mark.parametrize("mutate", [c[1] for c in MUTATIONS], ids=[c[0] for c in MUTATIONS])
def test_the_check_catches_a_wrong_mapping(mutate):
    m, sim, d, draws = scenario((6, 2, 3, 3), seed=4)
    n_s = counts(m)[0]
    assert mismatch(sim, packed_recursion(d, *draws), n_s) < 1e-10
    mutate(d, m)
    assert mismatch(sim, packed_recursion(d, *draws), n_s) > 1e-4


def test_a_permutation_of_the_variables_gives_the_same_vector():
    """The rows may come in any order, as the help says, with ybar and the
    indices mapped with them."""
    rng = np.random.default_rng(8)
    m = random_rule(rng, 6, 2, 2, 3)
    data = rng.normal(size=(5, 3))
    want = packed(m, data, [0.1, 0.2, 0.3])
    order = rng.permutation(6)                  # new row r holds old row order[r]
    where = np.argsort(order)                   # old row i is new row where[i]
    permuted = {k: (v[order] if k not in ("state_idx", "obs_idx", "Sigma") else v)
                for k, v in m.items()}
    permuted.update(state_idx=where[m["state_idx"]], obs_idx=where[m["obs_idx"]])
    assert same_bits(packed(permuted, data, [0.1, 0.2, 0.3]), want)
    # The help's recipe for a cross term stored as u kron s.
    n_s, n_e = 2, 2
    g_ux = m["g_xu"].reshape(6, n_s, n_e).transpose(0, 2, 1).reshape(6, n_e * n_s)
    g_xu = g_ux.reshape(6, n_e, n_s).transpose(0, 2, 1).reshape(6, n_s * n_e)
    assert same_bits(packed(dict(m, g_xu=g_xu), data, [0.1, 0.2, 0.3]), want)


# --- without second-order terms: a Kalman filter ------------------------------------------

def kalman_loglik(m, y, meas_sd):
    """The exact log-likelihood of the first-order system
    s_t = A s_{t-1} + B u_t, y_t = ybar^o + C s_{t-1} + D u_t + eps_t,
    from s_0 ~ N(0, P) (stationary), one period's joint of (s_t, y_t) at a time."""
    s, o = m["state_idx"], m["obs_idx"]
    A, B, C, D = m["g_x"][s], m["g_u"][s], m["g_x"][o], m["g_u"][o]
    S = m["Sigma"]
    n_s = A.shape[0]
    P = np.linalg.solve(np.eye(n_s * n_s) - np.kron(A, A),
                        (B @ S @ B.T).reshape(-1)).reshape(n_s, n_s)
    mean, cov = np.zeros(n_s), P
    total = 0.0
    for t in range(y.shape[0]):
        state_cov = A @ cov @ A.T + B @ S @ B.T
        obs_cov = C @ cov @ C.T + D @ S @ D.T + np.diag(meas_sd ** 2)
        cross = A @ cov @ C.T + B @ S @ D.T
        residual = y[t] - m["ybar"][o] - C @ mean
        total += -0.5 * (len(o) * np.log(2 * np.pi) + np.linalg.slogdet(obs_cov)[1]
                         + residual @ np.linalg.solve(obs_cov, residual))
        gain = np.linalg.solve(obs_cov, cross.T).T
        mean = A @ mean + gain @ residual
        cov = state_cov - gain @ cross.T
    return total


def test_without_second_order_terms_the_filter_agrees_with_a_kalman_filter():
    rng = np.random.default_rng(21)
    m = random_rule(rng, 4, 2, 2, 2, second_order=False)
    meas_sd = np.array([0.4, 0.5])
    n_s, n_e, n_obs = counts(m)
    n_periods = 60
    P = np.linalg.solve(np.eye(4) - np.kron(m["g_x"][m["state_idx"]], m["g_x"][m["state_idx"]]),
                        (m["g_u"][m["state_idx"]] @ m["Sigma"] @ m["g_u"][m["state_idx"]].T)
                        .reshape(-1)).reshape(2, 2)
    sim = pflik.simulate_pruned(
        **rule_fields(m),
        shocks=rng.normal(size=(n_periods, n_e)) @ np.linalg.cholesky(m["Sigma"]).T,
        errors=rng.normal(size=(n_periods, n_obs)) * meas_sd,
        sf0=np.linalg.cholesky(P) @ rng.normal(size=n_s))
    exact = kalman_loglik(m, sim.y, meas_sd)
    seeds = range(1, 17)
    totals = np.array([ll.sum() for ll in pflik.loglik_many(
        [packed(m, sim.y, meas_sd, seed=s, n_particles=16000) for s in seeds])])
    sd = totals.std(ddof=1)
    # A tight estimate (a wrong initial distribution or timing moves the
    # total by far more), and the exact value within four standard errors
    # of the mean over the seeds (plus the filter's downward bias, about
    # half the variance).
    assert 0 < sd < 0.4, sd
    assert abs(totals.mean() - exact) < 4 * sd / np.sqrt(len(totals)) + 0.5 * sd ** 2, \
        (totals.mean(), exact, sd)


# --- errors -----------------------------------------------------------------------------

def base_case():
    """n_y 3, n_s 2, n_e 1, n_obs 2, 4 periods."""
    return dict(g_x=np.array([[0.9, 0.1], [0.0, 0.5], [1.0, 0.3]]), g_u=np.array([[1.0], [0.2], [0.5]]),
                g_xx=0.1 * np.arange(12.0).reshape(3, 4), g_xu=0.1 * np.ones((3, 2)),
                g_uu=np.array([[0.1], [0.2], [0.3]]), g_ss=np.array([0.01, 0.02, 0.03]),
                ybar=np.array([1.0, 2.0, 3.0]), state_idx=[0, 1], obs_idx=[2, 0],
                Sigma=np.array([[0.04]]), meas_sd=np.array([0.1, 0.2]),
                observations=np.zeros((4, 2)), seed=3, n_particles=50)


def test_the_base_case_is_valid():
    v = pflik.pack_pruned(**base_case())
    assert list(v[:6]) == [3, 50, 3, 4, 2, 4]
    assert np.all(np.isfinite(pflik.loglik(v)))


E_SHAPE, E_VALUE = "pflik:pack:badShape", "pflik:pack:badValue"
TWO_SHOCKS = dict(g_u=np.ones((3, 2)), g_xu=np.zeros((3, 4)), g_uu=np.zeros((3, 4)))


# --- the table of cases both suites read ----------------------------------------------------

CASES_FILE = ROOT / "tests" / "common" / "pruned_cases.json"
CASES = json.loads(CASES_FILE.read_text())
RULE_FIELDS = ("g_x", "g_u", "g_xx", "g_xu", "g_uu", "g_ss", "ybar", "state_idx", "obs_idx")
SIMULATE_ARGUMENTS = ("shocks", "errors", "sf0", "ss0")


def case_value(x, name):
    """A value of the table as Python passes it: nested lists as a float64
    array, objects as the table's header describes them."""
    if isinstance(x, dict) and "size" in x:
        x = np.full(x["size"], float(x.get("fill", 0.0)))
    elif isinstance(x, dict):
        kind, x = x["class"], x["value"]
        x = (x if kind == "char" else np.asarray(x, dtype=bool) if kind == "logical"
             else 1j * np.asarray(x, dtype=float) if kind == "imaginary"
             else np.asarray(x, dtype=kind))
    else:
        x = np.asarray(x, dtype=float)
    return x


def case_fields(case):
    """The keyword arguments of a case: its model with the fields of set
    replaced."""
    fields = dict(CASES["models"][case["model"]], **case["set"])
    return {name: case_value(x, name) for name, x in fields.items()}


def shortest(x):
    """x in the fewest of 15, 16 or 17 significant digits that read back as x."""
    if math.isnan(x):
        return "NaN"
    for digits in (15, 16, 17):
        text = "%.*g" % (digits, x)
        if float(text) == x:
            return text
    return text


def case_message(case):
    """The message Python gives for a fault: its python entry, else its
    message with {base} "0-based", {i:K} K and {rows} "[state_idx, :]"."""
    if "python" in case:
        return case["python"]
    text = case["message"].replace("{base}", "0-based").replace("{rows}", "[state_idx, :]")
    text = text.replace("{shocks}", "shocks").replace("{errors}", "errors")
    return re.sub(r"\{i:([^}]*)\}", lambda k: shortest(float(k.group(1))), text)


def expect_message(error, expected):
    if expected.endswith("..."):
        assert str(error).startswith(expected[:-3]), (str(error), expected)
    else:
        assert str(error) == expected


def test_the_table_reads_the_same_in_every_language():
    """At most 15 significant digits in every number, so that Octave's JSON
    reader gives the same doubles; enough cases of each kind."""
    numbers = re.findall(r"(?<![\w.])-?\d+\.?\d*(?:[eE][-+]?\d+)?", CASES_FILE.read_text())
    digits = [len(n.lstrip("-").split("e")[0].split("E")[0].replace(".", "").lstrip("0"))
              for n in numbers]
    assert max(digits) <= 15, [n for n, d in zip(numbers, digits) if d > 15]
    assert len(CASES["valid"]) >= 10 and len(CASES["faults"]) >= 40


@pytest.mark.parametrize("case", CASES["valid"], ids=[c["name"] for c in CASES["valid"]])
def test_valid_edge_shapes_pack_to_their_header_and_length(case):
    v = pflik.pack_pruned(**case_fields(case))
    assert list(v[2:6]) == case["header"] and v.size == case["length"], (v[2:6], v.size)


@pytest.mark.parametrize("case", CASES["faults"], ids=[c["name"] for c in CASES["faults"]])
def test_faults_raise_their_identifier_and_message(case):
    with pytest.raises(pflik.Error) as info:
        pflik.pack_pruned(**case_fields(case))
    assert info.value.identifier == case["identifier"], str(info.value)
    expect_message(info.value, case_message(case))


# 1-D arrays, which Octave does not have: the messages name them as such.
ONE_DIMENSIONAL = [  # changes, identifier, message
    (dict(g_xx=np.zeros(12)), E_SHAPE, "g_xx must be 3 x 4 (n_y x n_s^2), got a 1-D array of length 12"),
    (dict(g_u=np.zeros(3)), E_SHAPE, "g_u must be 3 x n_e (n_y x n_e), got a 1-D array of length 3"),
    (dict(g_x=np.zeros(3)), E_SHAPE, "g_x must be a matrix (n_y x n_s), got a 1-D array of length 3"),
    (dict(g_ss=np.zeros(2)), E_SHAPE, "g_ss must be a vector of 3 elements (n_y), got a 1-D array of length 2"),
    (dict(state_idx=[0]), E_SHAPE, "state_idx must be a vector of 2 elements (n_s, the columns of g_x), "
                                   "got a 1-D array of length 1"),
    (dict(meas_sd=0.1), E_SHAPE, "meas_sd must be a vector of 2 elements (n_obs), got a scalar"),
    (dict(observations=np.zeros(8)), E_SHAPE, "observations must be n_periods x 2 (n_periods x n_obs), "
                                              "got a 1-D array of length 8"),
    (dict(n_particles=[1, 2]), E_VALUE, "n_particles must be one integer from 0 to 2147483647, "
                                        "got a 1-D array of length 2"),
]


@pytest.mark.parametrize("changes, identifier, message", ONE_DIMENSIONAL,
                         ids=[sorted(c[0])[-1] for c in ONE_DIMENSIONAL])
def test_one_dimensional_arrays_are_named_as_such(changes, identifier, message):
    with pytest.raises(pflik.Error) as info:
        pflik.pack_pruned(**dict(base_case(), **changes))
    assert (info.value.identifier, str(info.value)) == (identifier, message)


def test_one_dimensional_arrays_of_one_row_or_column_are_accepted():
    """A matrix of one column, a vector and a single series may be 1-D."""
    m = dict(base_case(), g_u=np.array([[1.0], [0.2], [0.5]]), g_uu=np.array([0.1, 0.2, 0.3]),
             Sigma=0.04, obs_idx=[2], meas_sd=0.1, observations=np.array([1.0, 2.0, 3.0]))
    want = dict(m, g_uu=m["g_uu"].reshape(3, 1), Sigma=[[0.04]], meas_sd=[0.1],
                observations=m["observations"].reshape(3, 1))
    assert same_bits(pflik.pack_pruned(**m), pflik.pack_pruned(**want))


FIELDS = list(base_case())
GARBAGE = [None, "text", [[1.0, 2.0], [3.0]], np.ones(2, dtype=complex), np.array([True])]


@pytest.mark.parametrize("field", FIELDS)
@pytest.mark.parametrize("value", GARBAGE, ids=["None", "str", "ragged", "complex", "bool"])
def test_every_field_refuses_what_is_not_numbers(field, value):
    with pytest.raises(pflik.Error) as info:
        pflik.pack_pruned(**dict(base_case(), **{field: value}))
    assert info.value.identifier == E_VALUE and str(info.value).startswith(field + " ")


def test_missing_and_unknown_fields_are_python_errors():
    m = base_case()
    del m["g_ss"]
    with pytest.raises(TypeError, match="g_ss"):
        pflik.pack_pruned(**m)
    with pytest.raises(TypeError, match="g_s"):
        pflik.pack_pruned(**base_case(), g_s=0)
    with pytest.raises(TypeError):
        pflik.pack_pruned(base_case())


def simulate_fields(case):
    """The keyword arguments of simulate_pruned for a simulate case: the
    rule of its model, then set."""
    fields = case_fields(case)
    return {k: v for k, v in fields.items() if k in RULE_FIELDS + SIMULATE_ARGUMENTS}


@pytest.mark.parametrize("case", CASES["simulate_valid"], ids=[c["name"] for c in CASES["simulate_valid"]])
def test_simulate_pruned_accepts_the_valid_cases(case):
    fields = simulate_fields(case)
    path = pflik.simulate_pruned(**fields)
    assert path.y.shape == (case["periods"], np.asarray(fields["obs_idx"]).size)
    assert path.sf.shape == path.ss.shape == (case["periods"], np.asarray(fields["state_idx"]).size)
    assert np.all(np.isfinite(path.y))


@pytest.mark.parametrize("case", CASES["simulate_faults"], ids=[c["name"] for c in CASES["simulate_faults"]])
def test_simulate_pruned_refuses_the_faults_as_pack_pruned_does(case):
    with pytest.raises(pflik.Error) as info:
        pflik.simulate_pruned(**simulate_fields(case))
    assert info.value.identifier == case["identifier"], str(info.value)
    expect_message(info.value, case_message(case))


# 1-D arrays and the shapes Python alone takes.
SIMULATE_ONE_DIMENSIONAL = [
    (dict(sf0=np.zeros(3)), "sf0 must be a vector of 2 elements (n_s), got a 1-D array of length 3"),
    (dict(ss0=np.zeros(0)), "ss0 must be a vector of 2 elements (n_s), got a 1-D array of length 0"),
    (dict(shocks=np.zeros(3), errors=np.zeros((4, 2))),
     "errors must be 3 x 2 (n_periods x n_obs), got 4 x 2"),
]


@pytest.mark.parametrize("changes, message", SIMULATE_ONE_DIMENSIONAL,
                         ids=[sorted(c[0])[-1] for c in SIMULATE_ONE_DIMENSIONAL])
def test_simulate_pruned_names_one_dimensional_arrays(changes, message):
    m = {k: v for k, v in base_case().items() if k in rule_fields(base_case())}
    m.update(shocks=np.zeros((4, 1)), errors=np.zeros((4, 2)))
    m.update(changes)
    with pytest.raises(pflik.Error) as info:
        pflik.simulate_pruned(**m)
    assert (info.value.identifier, str(info.value)) == (E_SHAPE, message)


SEMIDEFINITE = [np.diag([0.04, 0.0]), np.diag([0.0, 0.09]), np.ones((2, 2)), 1e-14 * np.eye(2),
                np.zeros((2, 2))]


@pytest.mark.parametrize("sigma", SEMIDEFINITE, ids=[str(s.tolist()) for s in SEMIDEFINITE])
def test_a_semidefinite_sigma_is_factored_with_zero_columns_for_zero_variances(sigma):
    """L L' = Sigma for the factor L in the shock loading and the start, and
    a shock of variance 0 has a zero column: it is switched off."""
    d = pflik.unpack(pflik.pack_pruned(**dict(base_case(), **TWO_SHOCKS, Sigma=sigma)))
    L = d["shock_loading"][2:, 2:]
    assert np.array_equal(L, np.tril(L)) and np.array_equal(d["init_chol"][2:, 2:], L)
    assert np.max(np.abs(L @ L.T - sigma)) <= 4 * np.finfo(float).eps * np.max(np.abs(sigma))
    assert not np.any(L[:, np.diag(sigma) == 0])


# --- the Octave helper: the same vector, bit for bit ----------------------------------------

# The build's Octave folder: the helpers beside the modules, the compiled
# packer in private/ (PFLIK_BINARY_DIR, which the CTest run sets).
OCTAVE_BUILD = Path(os.environ.get("PFLIK_BINARY_DIR") or ROOT / "build")
OCTAVE_HELPER = OCTAVE_BUILD / "private" / "pruned_pack.mex"


def octave_hex(name, a):
    """An Octave statement setting m.<name> to the float64 array a exactly
    (its bits as hexadecimal, column-major)."""
    a = np.atleast_2d(np.asarray(a, dtype=np.float64))
    if a.size == 0:
        return "m.%s = zeros(%d, %d);" % (name, a.shape[0], a.shape[1])
    words = ";".join("'%016x'" % w for w in a.reshape(-1, order="F").view(np.uint64))
    return "m.%s = reshape(hex2num([%s]), %d, %d);" % (name, words, a.shape[0], a.shape[1])


def octave_cases():
    """Random rules of several shapes, the growth-model-like case of one
    shock, and a semi-definite stationary covariance (a state that no shock
    reaches)."""
    cases = []
    for k, shape in enumerate([(5, 2, 3, 2), (6, 3, 2, 4), (4, 2, 2, 4), (3, 1, 1, 1), (3, 0, 2, 2)]):
        rng = np.random.default_rng(100 + k)
        m = random_rule(rng, *shape)
        n_obs = shape[3]
        cases.append(dict(m, meas_sd=rng.uniform(0.1, 1.0, n_obs),
                          observations=rng.normal(size=(7, n_obs)), seed=k - 3, n_particles=10 * k))
    m = base_case()
    cases.append(m)
    cases.append(dict(m, g_u=np.array([[1.0], [0.0], [0.5]])))   # P singular: a zero column
    return cases


# Inputs with one fault each: both helpers refuse them with one identifier.
OCTAVE_REFUSALS = [
    dict(g_xx=np.zeros((3, 2))),
    dict(meas_sd=[0.1, 0.0]),
    dict(state_idx=[1, 1]),
    dict(obs_idx=[0, 3]),
    dict(g_x=np.array([[1.0, 0.0], [0.0, 0.5], [0.0, 0.0]])),
    dict(Sigma=-np.eye(1)),
    dict(TWO_SHOCKS, Sigma=np.array([[1.0, 0.5], [0.4, 1.0]])),
]


def octave_results(script_lines, cwd):
    """Runs the lines in a fresh Octave with host/ and host/tests on the
    path; the lines it prints "<kind> <i> ok <hex words>" or "<kind> <i>
    error <identifier>", as {(kind, i): [words]}."""
    script = cwd / "pack_pruned_cases.m"
    script.write_text("\n".join(script_lines) + "\n")
    p = subprocess.run(["octave", "--no-gui", "--no-history", "-q", "--path", str(OCTAVE_BUILD),
                        "--path", str(ROOT / "host" / "tests"), "--eval", "source('%s')" % script],
                       capture_output=True, text=True, timeout=300, cwd=cwd)
    assert p.returncode == 0, p.stdout + p.stderr
    return {(line.split()[0], int(line.split()[1])): line.split()[2:]
            for line in p.stdout.splitlines() if line.startswith(("case ", "json "))}


# The Octave statement that packs m and prints the result as octave_results reads it.
OCTAVE_PACK = ("try, v = pflik_pack_pruned(m); printf('%s %d ok %%s\\n', "
               "strjoin(cellstr(num2hex(v))', ' ')); "
               "catch e, printf('%s %d error %%s\\n', e.identifier); end")


def compare_with_octave(result, case, label):
    """result: Octave's words for the fields case; the same refusal, or the
    same vector bit for bit. Returns whether Octave packed it."""
    try:
        python = pflik.pack_pruned(**case)
    except pflik.Error as err:
        assert result == ["error", err.identifier], (label, result, err)
        return False
    assert result[0] == "ok", (label, result)
    octave = np.array([int(w, 16) for w in result[1:]], dtype=np.uint64).view(np.float64)
    assert same_bits(octave, python), "%s: %s of %d elements differ" % (
        label, np.sum(octave.view(np.uint64) != python.view(np.uint64))
        if octave.shape == python.shape else "shapes %s and %s:" % (octave.shape, python.shape),
        python.size)
    return True


@pytest.mark.skipif(shutil.which("octave") is None or not OCTAVE_HELPER.exists(),
                    reason="needs octave on PATH and the build's Octave packer")
def test_octave_gives_the_same_vector_bit_for_bit(tmp_path):
    """Random rules passed to Octave as their exact bits, and the cases of
    the table, which Octave reads itself: the same vectors, bit for bit,
    and the same refusals."""
    cases = octave_cases() + [dict(base_case(), **changes) for changes in OCTAVE_REFUSALS]
    lines = []
    for i, case in enumerate(cases):
        lines.append("m = struct();")
        for name, value in case.items():
            value = np.asarray(value, dtype=np.float64)
            if name in ("state_idx", "obs_idx"):
                value = (value + 1).reshape(-1, 1)              # 1-based in Octave
            elif value.ndim == 1:
                value = value.reshape(-1, 1)
            lines.append(octave_hex(name, value))
        lines.append(OCTAVE_PACK % ("case", i, "case", i))
    table = CASES["valid"] + CASES["faults"]
    lines.append("table = pflik_tpruned_cases(); table_cases = [table.valid; table.faults];")
    for i in range(len(table)):
        lines.append("m = pflik_tpruned_case(table, table_cases{%d});" % (i + 1))
        lines.append(OCTAVE_PACK % ("json", i, "json", i))
    results = octave_results(lines, tmp_path)
    assert sorted(results) == sorted([("case", i) for i in range(len(cases))]
                                     + [("json", i) for i in range(len(table))])
    packed = [compare_with_octave(results[("case", i)], case, "case %d" % i)
              for i, case in enumerate(cases)]
    assert sum(packed) == len(octave_cases())
    packed = [compare_with_octave(results[("json", i)], case_fields(case), case["name"])
              for i, case in enumerate(table)]
    assert sum(packed) == len(CASES["valid"])


@pytest.mark.skipif(shutil.which("octave") is None or not OCTAVE_HELPER.exists(),
                    reason="needs octave on PATH and the build's Octave helpers")
def test_octave_simulates_the_same_paths_and_refuses_the_same_inputs(tmp_path):
    """The simulation cases of the table in Octave: the same observations
    to rounding (both use their own matrix products), the same refusals."""
    table = CASES["simulate_valid"] + CASES["simulate_faults"]
    lines = ["table = pflik_tpruned_cases(); table_cases = [table.simulate_valid; "
             "table.simulate_faults];"]
    for i in range(len(table)):
        lines.append("[m, args] = pflik_tpruned_case(table, table_cases{%d});" % (i + 1))
        lines.append("try, v = pflik_simulate_pruned(m, args{:}); printf('json %d ok %%s\\n', "
                     "strjoin(cellstr(num2hex(v(:)))', ' ')); "
                     "catch e, printf('json %d error %%s\\n', e.identifier); end" % (i, i))
    results = octave_results(lines, tmp_path)
    assert sorted(results) == [("json", i) for i in range(len(table))]
    for i, case in enumerate(table):
        result = results[("json", i)]
        if "identifier" in case:
            assert result == ["error", case["identifier"]], (case["name"], result)
            continue
        y = pflik.simulate_pruned(**simulate_fields(case)).y
        assert result[0] == "ok", (case["name"], result)
        octave = np.array([int(w, 16) for w in result[1:]], dtype=np.uint64).view(np.float64)
        assert octave.size == y.size, case["name"]
        assert np.max(np.abs(octave - y.reshape(-1, order="F")), initial=0.0) <= \
            1e-13 * max(1.0, np.max(np.abs(y), initial=0.0)), case["name"]

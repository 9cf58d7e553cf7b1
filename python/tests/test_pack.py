"""pflik.pack and pflik.unpack: the fields, shape rules and identifiers of
the Octave helper pflik_pack, column-major packing and round trips."""

import shutil
import subprocess

import numpy as np
import pytest

import pflik
from conftest import ROOT, pflik_ref, same_bits

# The fields in packing order, from the independent reference.
FIELD_NAMES = ("seed", "n_particles") + pflik_ref.BLOCK_NAMES


def demo_model():
    """The model of examples/demo.m with four periods of made-up data:
    n_states 2, n_quad 1, n_obs 2, n_vars 3, n_periods 4."""
    return dict(
        seed=20240601, n_particles=1000,
        trans_const=np.array([0.0, 0.0]),
        trans_matrix=np.array([[0.8, 0.1], [0.0, 0.6]]),
        shock_loading=np.array([[0.3, 0.0], [0.1, 0.25]]),
        obs_const=np.array([0.1, -0.2]),
        obs_loading=np.array([[1.0, 0.5, 0.0], [0.8, 0.0, 1.0]]),
        obs_noise_scale=np.diag([0.2, 0.15]),
        quad_const=np.array([0.05]),
        quad_linear=np.array([[0.3, 0.0, 0.0]]),
        quad_hessian=np.array([[0.0, 0.0, 0.0], [0.0, 1.0, 0.5], [0.0, 0.5, 0.5]]),
        observations=np.array([[0.3, -0.1], [0.5, 0.2], [0.1, 0.0], [-0.2, -0.4]]),
        init_mean=np.array([0.0, 0.0]),
        init_chol=np.array([[0.5, 0.0], [0.0, 0.4]]),
    )


def column_major(m):
    """The packed vector written out by hand, block by block."""
    header = [m["seed"], m["n_particles"], 2, 1, 2, 4]
    blocks = [np.asarray(m[name], dtype=float).flatten(order="F") for name in pflik_ref.BLOCK_NAMES]
    return np.concatenate([np.array(header, dtype=float)] + blocks)


def test_fields_are_those_of_the_packed_vector_in_order():
    assert pflik.FIELDS == FIELD_NAMES


def test_demo_model_packs_column_major():
    v = pflik.pack(**demo_model())
    assert same_bits(v, column_major(demo_model()))
    # obs_loading's column-major order interleaves its two rows.
    assert list(v[6 + 2 + 4 + 4 + 2:][:6]) == [1.0, 0.8, 0.5, 0.0, 0.0, 1.0]


def test_a_mapping_keywords_and_extra_keys():
    m = demo_model()
    want = pflik.pack(**m)
    assert same_bits(pflik.pack(m), want)
    assert same_bits(pflik.pack(dict(m, comment="ignored", n_states=99)), want)
    changed = pflik.pack(m, seed=5, n_particles=7)
    assert (changed[0], changed[1]) == (5.0, 7.0) and same_bits(changed[2:], want[2:])


def variant(**changes):
    m = demo_model()
    m.update(changes)
    return m


# Different spellings of the demo model that pack to the same vector.
SAME_VECTOR = [
    ("vectors as n x 1", variant(trans_const=np.zeros((2, 1)), obs_const=np.array([[0.1], [-0.2]]),
                                 init_mean=[[0.0], [0.0]])),
    ("nested lists", {k: (v.tolist() if isinstance(v, np.ndarray) else v)
                      for k, v in demo_model().items()}),
    ("scalar for length 1", variant(quad_const=0.05)),
    ("1-D for a one-row matrix", variant(quad_linear=np.array([0.3, 0.0, 0.0]))),
    ("integer arrays", variant(trans_const=np.zeros(2, dtype=np.int32),
                               init_mean=np.zeros(2, dtype=np.uint8))),
    ("float32 where exact", variant(init_chol=np.array([[0.5, 0.0], [0.0, 0.375]], np.float32),
                                    seed=np.int64(20240601))),
    ("counts as floats", variant(seed=20240601.0, n_particles=np.float32(1000))),
    ("Fortran-ordered and strided", variant(
        obs_loading=np.asfortranarray(demo_model()["obs_loading"]),
        trans_matrix=np.repeat(demo_model()["trans_matrix"], 2, axis=1)[:, ::2])),
]


@pytest.mark.parametrize("m", [c[1] for c in SAME_VECTOR], ids=[c[0] for c in SAME_VECTOR])
def test_spellings_of_one_model_give_one_vector(m):
    want = column_major(variant(init_chol=m["init_chol"]))
    assert same_bits(pflik.pack(m), want)


@pytest.mark.parametrize("empty", [[], np.zeros((0, 1)), np.zeros((0, 0)), np.zeros(0),
                                   np.zeros((2, 0, 3))])
def test_empty_blocks_take_any_empty_array(empty):
    m = variant(quad_const=empty, quad_linear=empty, quad_hessian=empty,
                obs_loading=demo_model()["obs_loading"][:, 1:])
    v = pflik.pack(m)
    assert list(v[:6]) == [20240601, 1000, 2, 0, 2, 4]
    assert pflik.loglik(v).shape == (4,)


def test_single_series_observations_may_be_1d():
    m = variant(obs_const=[0.1], obs_loading=[[1.0, 0.5, 0.0]], obs_noise_scale=0.2,
                observations=np.array([0.3, 0.5, 0.1, -0.2]))
    v = pflik.pack(m)
    assert list(v[4:6]) == [1, 4]
    assert same_bits(v, pflik.pack(m, observations=m["observations"][:, None]))


def test_no_periods_and_no_particles():
    v = pflik.pack(variant(observations=np.zeros((0, 2)), n_particles=0))
    assert list(v[:6]) == [20240601, 0, 2, 1, 2, 0]
    assert pflik.loglik(v).shape == (0,)


def test_seed_and_particles_at_the_edges_of_their_range():
    for seed, n in ((-2147483648, 0), (2147483647, 2147483647)):
        v = pflik.pack(variant(seed=seed, n_particles=n))
        assert (v[0], v[1]) == (seed, n)


# field, value, message. Messages for 2-D arrays are those of pflik_pack.m.
BAD_SHAPES = [
    ("trans_const", np.zeros((1, 2)), "trans_const must be a column vector (n_states x 1), got 1 x 2"),
    ("obs_const", np.zeros((2, 2)), "obs_const must be a column vector (n_obs x 1), got 2 x 2"),
    ("quad_const", np.zeros((1, 1, 2)), "quad_const must be a column vector (n_quad x 1), got 1 x 1 x 2"),
    ("trans_matrix", np.eye(3), "trans_matrix must be 2 x 2 (n_states x n_states), got 3 x 3"),
    ("trans_matrix", [], "trans_matrix must be 2 x 2 (n_states x n_states), got a 1-D array of length 0"),
    ("shock_loading", np.zeros(4), "shock_loading must be 2 x 2 (n_states x n_states), "
                                   "got a 1-D array of length 4"),
    ("obs_loading", np.zeros((3, 2)), "obs_loading must be 2 x 3 (n_obs x n_vars), got 3 x 2"),
    ("obs_noise_scale", np.array([0.2, 0.15]), "obs_noise_scale must be 2 x 2 (n_obs x n_obs), "
                                               "got a 1-D array of length 2"),
    ("quad_linear", np.zeros((3, 1)), "quad_linear must be 1 x 3 (n_quad x n_vars), got 3 x 1"),
    ("quad_hessian", np.zeros((3, 6)), "quad_hessian must be 3 x 3 (n_vars x (n_vars*n_quad)), got 3 x 6"),
    ("quad_hessian", 1.0, "quad_hessian must be 3 x 3 (n_vars x (n_vars*n_quad)), got a scalar"),
    ("observations", np.zeros((4, 3)), "observations must be 4 x 2 (n_periods x n_obs), got 4 x 3"),
    ("observations", np.zeros(8), "observations must be n_periods x 2 (n_periods x n_obs), "
                                  "got a 1-D array of length 8"),
    ("observations", np.zeros((4, 2, 1)), "observations must be n_periods x 2 (n_periods x n_obs), "
                                          "got 4 x 2 x 1"),
    ("init_mean", np.zeros(3), "init_mean must be 2 x 1 (n_states x 1), got a 1-D array of length 3"),
    ("init_chol", np.zeros((2, 3)), "init_chol must be 2 x 2 (n_states x n_states), got 2 x 3"),
]


@pytest.mark.parametrize("field, value, message", BAD_SHAPES,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(BAD_SHAPES)])
def test_wrong_shapes_name_the_field_and_both_shapes(field, value, message):
    with pytest.raises(pflik.Error) as info:
        pflik.pack(variant(**{field: value}))
    assert (info.value.identifier, str(info.value)) == ("pflik:pack:badShape", message)


def test_a_block_that_must_be_empty_is_checked_too():
    m = variant(quad_const=[], quad_hessian=[], obs_loading=demo_model()["obs_loading"][:, 1:])
    with pytest.raises(pflik.Error) as info:
        pflik.pack(m)  # quad_linear is still 1 x 3
    assert str(info.value) == "quad_linear must be 0 x 2 (n_quad x n_vars), got 1 x 3"


@pytest.mark.parametrize("field", FIELD_NAMES)
def test_every_field_is_required(field):
    m = demo_model()
    del m[field]
    # A bad value elsewhere: the missing field is reported first.
    m["init_chol" if field == "trans_matrix" else "trans_matrix"] = np.ones((2, 2), dtype=complex)
    with pytest.raises(pflik.Error) as info:
        pflik.pack(m)
    assert (info.value.identifier, str(info.value)) == \
        ("pflik:pack:missingField", "the model has no field " + field)


BAD_VALUES = [
    ("trans_matrix", np.ones((2, 2), dtype=complex), "a complex128 array of shape (2, 2)"),
    ("obs_const", "ab", "a value of type str"),
    ("quad_const", [True], "a list of bool values, shape (1,)"),
    ("init_mean", None, "a value of type NoneType"),
    ("observations", [[1.0, 2.0], [3.0]], "a list that is not a rectangular array of numbers"),
    ("init_chol", np.array([[0.5, None], [0.0, 0.4]]), "an object array of shape (2, 2)"),
    ("seed", True, "a value of type bool"),
]


@pytest.mark.parametrize("field, value, got", BAD_VALUES, ids=[c[0] for c in BAD_VALUES])
def test_values_that_are_not_real_numbers(field, value, got):
    with pytest.raises(pflik.Error) as info:
        pflik.pack(variant(**{field: value}))
    assert (info.value.identifier, str(info.value)) == \
        ("pflik:pack:badValue", "%s must be a real numeric array, got %s" % (field, got))


@pytest.mark.parametrize("field, value, got", [
    ("seed", 2.5, "2.5"),
    ("seed", 2 ** 31, "2147483648"),
    ("seed", -2 ** 31 - 1, "-2147483649"),
    ("seed", 10 ** 400, "inf"),
    ("seed", [1, 2], "an array of shape (2,)"),
    ("n_particles", -1, "-1"),
    ("n_particles", float("nan"), "nan"),
    ("n_particles", np.zeros((0, 1)), "an array of shape (0, 1)"),
])
def test_seed_and_particles_must_be_integers_in_range(field, value, got):
    lowest = -2147483648 if field == "seed" else 0
    with pytest.raises(pflik.Error) as info:
        pflik.pack(variant(**{field: value}))
    assert (info.value.identifier, str(info.value)) == (
        "pflik:pack:badValue",
        "%s must be one integer from %d to 2147483647, got %s" % (field, lowest, got))


@pytest.mark.parametrize("model", [[1, 2], "model", 3.0, demo_model().items])
def test_the_positional_argument_must_be_a_mapping(model):
    with pytest.raises(pflik.Error) as info:
        pflik.pack(model)
    assert info.value.identifier == "pflik:pack:badInput"


def test_unpack_gives_the_arrays_back_in_their_shapes():
    m = demo_model()
    d = pflik.unpack(pflik.pack(m))
    assert {k: d[k] for k in ("seed", "n_particles", "n_states", "n_quad", "n_vars", "n_obs",
                              "n_periods")} == \
        dict(seed=20240601, n_particles=1000, n_states=2, n_quad=1, n_vars=3, n_obs=2, n_periods=4)
    for name in pflik_ref.BLOCK_NAMES:
        assert d[name].dtype == np.float64 and d[name].shape == m[name].shape, name
        assert same_bits(d[name], m[name]), name


def test_unpack_returns_copies():
    v = pflik.pack(demo_model())
    d = pflik.unpack(v)
    d["trans_matrix"][:] = 7.0
    assert same_bits(v, column_major(demo_model()))


def test_generated_vectors_survive_unpack_and_pack(generated_models):
    for name, v in generated_models:
        v = np.array(v)
        d = pflik.unpack(v)
        counts = [d[k] for k in ("n_states", "n_quad", "n_obs", "n_periods")]
        required = pflik_ref.required_length(*counts)
        sizes = [d[block].size for block in pflik_ref.BLOCK_NAMES]
        assert sizes == list(pflik_ref.block_sizes(*counts)), name
        again = pflik.pack(**d)
        assert list(again[:6]) == [int(x) for x in v[:6]], name  # truncated toward zero
        assert same_bits(again[6:], v[6:required]), name
        assert same_bits(pflik.loglik(again), pflik.loglik(v)), name
        if d["n_obs"] == 1:
            assert d["observations"].shape == (d["n_periods"], 1)


# --- the Octave helper itself -----------------------------------------------------

OCTAVE_CASES = {
    "demo": {},
    "no quadratic block": dict(quad_const=np.zeros((0, 1)), quad_linear=np.zeros((0, 2)),
                               quad_hessian=np.zeros((2, 0)),
                               obs_loading=demo_model()["obs_loading"][:, 1:]),
    "bad obs_loading": dict(obs_loading=np.zeros((3, 2))),
    "bad observations": dict(observations=np.zeros((4, 3))),
    "bad trans_const": dict(trans_const=np.zeros((1, 2))),
    "bad quad_hessian": dict(quad_hessian=np.zeros((3, 6))),
    "bad seed": dict(seed=2.5),
    "bad n_particles": dict(n_particles=-1),
}


def octave_literal(x):
    a = np.asarray(x, dtype=float)
    if a.ndim < 2:
        a = a.reshape(-1, 1)
    rows = ";".join(",".join(repr(float(e)) for e in row) for row in a)
    return "zeros(%d, %d)" % a.shape if a.size == 0 else "[" + rows + "]"


@pytest.mark.skipif(shutil.which("octave-cli") is None, reason="Octave is not installed")
def test_pack_agrees_with_the_octave_helper(tmp_path):
    helper = sorted(ROOT.glob("**/pflik_pack.m"))
    assert helper, "pflik_pack.m not found"
    lines = ["addpath('%s');" % helper[0].parent]
    for i, changes in enumerate(OCTAVE_CASES.values()):
        m = variant(**changes)
        lines.append("m = struct();")
        for name in FIELD_NAMES:
            lines.append("m.%s = %s;" % (name, octave_literal(m[name])))
        lines.append("try, v = pflik_pack(m); printf('case %d ok %%s\\n', sprintf('%%.17g ', v)); "
                     "catch e, printf('case %d error %%s|%%s\\n', e.identifier, e.message); end"
                     % (i, i))
    script = tmp_path / "pack_cases.m"
    script.write_text("\n".join(lines) + "\n")
    p = subprocess.run(["octave-cli", "--no-gui", "--quiet", "--no-init-file", str(script)],
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    results = [ln.split(" ", 3)[2:] for ln in p.stdout.splitlines() if ln.startswith("case ")]
    assert len(results) == len(OCTAVE_CASES)
    for (name, changes), (kind, text) in zip(OCTAVE_CASES.items(), results):
        try:
            v = pflik.pack(variant(**changes))
        except pflik.Error as err:
            assert kind == "error" and text == "%s|%s" % (err.identifier, err), name
        else:
            assert kind == "ok" and same_bits(v, np.array(text.split(), dtype=float)), name

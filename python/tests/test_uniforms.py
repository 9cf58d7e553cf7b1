"""The caller's uniforms: pflik.stream is the module's own stream (that of
the independent reference), handing it back as ``uniforms`` gives the
seeded bits on every path and thread count, other uniforms are read in the
documented order, loglik_many takes one vector of them per vector, and
the package refuses with "pflik:badUniforms" what is not a vector of
float64 and passes the library's refusals on whole. (The resampling
order: test_resample.py; the GIL during a call with uniforms:
test_gil.py; every bad length and value: tests/api/test_uniform_refusals.cpp.)"""

import textwrap

import numpy as np
import pytest

import pflik
from conftest import model_vector, pflik_ref, run_child, same_bits, same_values

PATHS = ["auto"] + list(pflik._core.available_paths())


def stream_length(ns, n, nt):
    return ns * n * (nt + 1) + nt


def same_diagnostics(a, b):
    return a.n_particles == b.n_particles and all(same_bits(x, y) for x, y in zip(a[:4], b[:4]))


def random_uniforms(length, seed):
    """Uniforms of another source than the module's, strictly inside (0, 1)."""
    u = np.random.default_rng(seed).random(length)
    return np.where(u == 0.0, 0.5, u)


# --- the stream -----------------------------------------------------------------

@pytest.mark.parametrize("shape", [(2, 1, 1, 6, 30), (0, 2, 1, 5, 9), (3, 0, 2, 0, 4),
                                   (1, 0, 0, 3, 1), (0, 0, 0, 0, 0)])
def test_stream_is_the_references_stream_of_the_seed(shape):
    ns, nq, no, nt, n = shape
    v = model_vector(ns, nq, no, nt, n, seed=1234)
    s = pflik.stream(v)
    assert (s.dtype, s.ndim, s.flags.owndata) == (np.dtype(np.float64), 1, True)
    assert s.shape == (stream_length(ns, n, nt),)
    assert same_bits(s, pflik_ref.stream(list(v)))
    assert np.all((s > 0.0) & (s < 1.0))


def test_stream_depends_on_the_header_only():
    v = model_vector(2, 1, 2, 8, 50, seed=5, model_seed=1)
    other_model = model_vector(2, 1, 2, 8, 50, seed=5, model_seed=2)
    other_seed = model_vector(2, 1, 2, 8, 50, seed=6, model_seed=1)
    assert not same_bits(v, other_model)
    assert same_bits(pflik.stream(v), pflik.stream(other_model))
    assert not np.any(pflik.stream(v) == pflik.stream(other_seed))


def test_stream_refuses_what_loglik_refuses():
    for bad in ([], [1.0, 10.0, 0.0, -1.0, 0.0, 0.0], "1 2 3", np.ones((6, 2))):
        with pytest.raises(Exception) as want:
            pflik.loglik(bad)
        with pytest.raises(Exception) as got:
            pflik.stream(bad)
        assert type(got.value) is type(want.value) and str(got.value) == str(want.value)


@pytest.mark.parametrize("n_states", [1, 3])
def test_a_stream_beyond_memory_is_refused_before_it_is_drawn(n_states):
    # 2^31 - 1 particles over 2^31 - 1 periods: about 2^62 values of one
    # state, more than 2^63 of three.
    header = [1.0, 2147483647.0, float(n_states), 0.0, 0.0, 2147483647.0]
    with pytest.raises(pflik.Error) as info:
        pflik.stream(header + [0.0] * 100)
    assert info.value.identifier == "pflik:outOfMemory"
    assert ("more than 2^63 values" in str(info.value)) == (n_states == 3)


# --- the stream handed back ---------------------------------------------------------

# Enough particles for several chunks of work per thread.
BIG = model_vector(3, 2, 2, 12, 3000, seed=21)


@pytest.mark.parametrize("threads", [1, 2, 4, 0])
@pytest.mark.parametrize("path", PATHS)
def test_the_stream_handed_back_gives_the_seeded_bits(path, threads):
    u = pflik.stream(BIG)
    for resample in ("index", "hilbert"):
        seeded = pflik.loglik(BIG, resample=resample)
        assert same_bits(pflik.loglik(BIG, threads=threads, path=path, resample=resample,
                                      uniforms=u), seeded), resample
        d = pflik.diagnose(BIG, threads=threads, path=path, resample=resample, uniforms=u)
        assert same_diagnostics(d, pflik.diagnose(BIG, resample=resample)), resample
        assert same_bits(d.loglik, seeded)


def test_the_uniforms_are_read_only():
    u = pflik.stream(BIG)
    u.flags.writeable = False
    want = u.copy()
    pflik.loglik(BIG, uniforms=u)
    pflik.diagnose(BIG, uniforms=u, threads=3)
    assert same_bits(u, want)


@pytest.mark.parametrize("shape", [(2, 1, 1, 6, 40), (1, 0, 2, 5, 25), (1, 2, 1, 4, 12),
                                   (3, 2, 2, 3, 8)])
@pytest.mark.parametrize("resample", ["index", "hilbert"])
def test_other_uniforms_give_the_references_bits(shape, resample):
    ns, nq, no, nt, n = shape
    v = model_vector(ns, nq, no, nt, n, seed=8)
    u = random_uniforms(stream_length(ns, n, nt), seed=sum(shape))
    want = pflik_ref.pflik(list(v), uniforms=list(u), resample=resample)
    got = pflik.loglik(v, resample=resample, uniforms=u)
    assert same_values(got, want)
    assert not same_bits(got, pflik.loglik(v, resample=resample))
    for path in PATHS:
        assert same_bits(pflik.loglik(v, path=path, threads=3, resample=resample, uniforms=u),
                         got), path


def test_the_stream_order_draws_first_the_cloud_then_each_period_and_its_resampling():
    # Period t's contribution reads the cloud's draws and those of periods
    # 1..t; period t's resampling draw follows its particles' draws and
    # moves only periods t + 1, ...
    ns, n, nt = 2, 30, 4
    v = model_vector(ns, 1, 1, nt, n, seed=3)
    u = pflik.stream(v)
    base = pflik.loglik(v, uniforms=u)
    cloud, period = ns * n, ns * n + 1

    def changed(position):
        w = u.copy()
        w[position] = 0.5 if abs(w[position] - 0.5) > 0.1 else 0.05
        ll = pflik.loglik(v, uniforms=w)
        return [not same_bits(ll[t:t + 1], base[t:t + 1]) for t in range(nt)]

    assert changed(0)[0]                          # the cloud: particle 1, state 1
    assert changed(cloud - 1)[0]                  # the cloud: last particle, last state
    assert changed(cloud)[0]                      # period 1, particle 1
    assert changed(cloud + period - 2)[0]         # period 1, last particle
    after = changed(cloud + period - 1)           # period 1's resampling
    assert not after[0] and any(after[1:])
    assert changed(cloud + period)[:2] == [False, True]       # period 2, particle 1
    assert changed(cloud + 3 * period) == [False] * 3 + [True]  # period 4, particle 1
    assert changed(len(u) - 1) == [False] * nt                # period 4's resampling


def test_normal_scores_through_the_normal_distribution_function():
    # The documented route for normal scores z: u = 0.5 * erfc(-z / sqrt(2)).
    from math import erfc, sqrt
    v = model_vector(2, 0, 1, 5, 20, seed=4)
    z = np.random.default_rng(9).standard_normal(stream_length(2, 20, 5))
    u = np.array([0.5 * erfc(-x / sqrt(2.0)) for x in z])
    assert same_values(pflik.loglik(v, uniforms=u), pflik_ref.pflik(list(v), uniforms=list(u)))


def test_array_likes_of_the_stream_give_the_same_bits():
    v = model_vector(2, 1, 1, 5, 20, seed=2)
    u = pflik.stream(v)
    want = pflik.loglik(v)
    for given in (list(u), tuple(u), u.astype(">f8"), np.repeat(u, 2)[::2],
                  np.frombuffer(b"\0" + u.tobytes(), offset=1), memoryview(u),
                  u.astype(np.longdouble)):
        assert same_bits(pflik.loglik(v, uniforms=given), want)


# --- loglik_many ----------------------------------------------------------------------

@pytest.fixture(scope="module")
def mixed():
    shapes = [(1, 0, 1, 20, 2000), (3, 2, 2, 10, 200), (0, 0, 0, 4, 7), (2, 1, 1, 0, 5),
              (4, 3, 2, 15, 900), (1, 1, 1, 3, 1)]
    vectors = [model_vector(*shape, seed=i + 30) for i, shape in enumerate(shapes)]
    uniforms = [random_uniforms(stream_length(s[0], s[4], s[3]), seed=i)
                for i, s in enumerate(shapes)]
    return vectors, uniforms


@pytest.mark.parametrize("threads", [1, 3, 0, None])
@pytest.mark.parametrize("resample", ["index", "hilbert"])
def test_loglik_many_uses_each_vectors_uniforms(mixed, threads, resample):
    vectors, uniforms = mixed
    got = pflik.loglik_many(vectors, threads=threads, resample=resample, uniforms=uniforms)
    assert len(got) == len(vectors)
    for i, (g, v, u) in enumerate(zip(got, vectors, uniforms)):
        assert same_bits(g, pflik.loglik(v, resample=resample, uniforms=u)), i
    seeded = pflik.loglik_many(vectors, threads=threads, resample=resample,
                               uniforms=[pflik.stream(v) for v in vectors])
    assert all(same_bits(g, pflik.loglik(v, resample=resample)) for g, v in zip(seeded, vectors))


def test_loglik_many_takes_uniforms_as_the_columns_of_a_2d_array():
    vectors = [model_vector(2, 1, 1, 6, 30, seed=s) for s in range(4)]
    columns = np.stack([random_uniforms(stream_length(2, 30, 6), seed=s) for s in range(4)],
                       axis=1)
    got = pflik.loglik_many(np.stack(vectors, axis=1), uniforms=columns)
    for j, g in enumerate(got):
        assert same_bits(g, pflik.loglik(vectors[j], uniforms=columns[:, j].copy()))


def test_loglik_many_names_the_first_failing_element(mixed):
    vectors, uniforms = mixed
    bad_uniforms = list(uniforms)
    bad_uniforms[2] = uniforms[2].copy()
    bad_uniforms[2][3] = 1.0
    bad_uniforms[4] = uniforms[4][:-1]
    with pytest.raises(pflik.Error) as info:
        pflik.loglik_many(vectors, uniforms=bad_uniforms, threads=4)
    single = pytest.raises(pflik.Error, pflik.loglik, vectors[2], uniforms=bad_uniforms[2]).value
    assert (info.value.index, info.value.identifier) == (2, "pflik:badUniforms")
    assert str(info.value) == "vectors[2]: " + str(single)
    assert "uniform 4 (counting from 1)" in str(single)

    # A bad vector before the bad uniforms is named first; one after, not.
    bad_vectors = list(vectors)
    bad_vectors[1] = np.array([1.0, 10.0, 0.0, -1.0, 0.0, 0.0])
    with pytest.raises(pflik.Error) as info:
        pflik.loglik_many(bad_vectors, uniforms=bad_uniforms)
    assert (info.value.index, info.value.identifier) == (1, "pflik:negativeCount")
    bad_vectors = list(vectors)
    bad_vectors[3] = np.array([1.0, 2.0])
    with pytest.raises(pflik.Error) as info:
        pflik.loglik_many(bad_vectors, uniforms=bad_uniforms)
    assert (info.value.index, info.value.identifier) == (2, "pflik:badUniforms")


@pytest.mark.parametrize("uniforms", [
    "count short", "count long", "empty", "a string", "a mapping", "one flat vector",
    "a 3-D array"])
def test_loglik_many_refuses_a_container_that_is_not_one_vector_per_vector(mixed, uniforms):
    vectors, good = mixed
    given = {
        "count short": good[:-1],
        "count long": good + [good[0]],
        "empty": [],
        "a string": "uniforms",
        "a mapping": {i: u for i, u in enumerate(good)},
        "one flat vector": good[0],
        "a 3-D array": np.full((2, 3, len(vectors)), 0.5),
    }[uniforms]
    with pytest.raises(pflik.Error) as info:
        pflik.loglik_many(vectors, uniforms=given)
    assert (info.value.identifier, info.value.index) == ("pflik:badUniforms", None)
    if uniforms.startswith("count") or uniforms == "empty":
        assert str(info.value) == ("uniforms holds %d vectors of uniforms for %d packed vectors; "
                                   "it must hold one per vector" % (len(given), len(vectors)))


def test_loglik_many_checks_every_elements_uniforms_before_filtering_any():
    # Vector 0 and its stream would run for minutes, vector 1's uniforms
    # are one short: the error must come at once. (The subprocess and its
    # timeout only keep a broken build from hanging the suite.)
    script = textwrap.dedent("""
        import numpy as np, pflik
        endless = np.array([1, 20000, 0, 0, 0, 1_000_000], dtype=float)
        small = np.array([1, 10, 0, 0, 0, 2], dtype=float)
        try:
            pflik.loglik_many([endless, small], threads=1,
                              uniforms=[pflik.stream(endless), pflik.stream(small)[:-1]])
        except pflik.Error as e:
            print(e.index, e.identifier)
    """)
    p = run_child(script, timeout=60)
    assert p.stdout.split() == ["1", "pflik:badUniforms"], p.stderr


# --- refusals -------------------------------------------------------------------------

V = model_vector(2, 1, 1, 4, 10, seed=17)
L = stream_length(2, 10, 4)
U = pflik.stream(V)


def with_value(position, value):
    u = U.copy()
    u[position] = value
    return u


# The package's own cases: what is not a vector of float64 (refused by
# the package before the library sees it, "kind"), the array shapes that
# are (an empty one: its length, 0, is the library's to refuse), and
# integers, converted to doubles. Then one value the library refuses, whose
# message must come through whole. (Every bad length and value:
# tests/api/test_uniform_refusals.cpp.)
REFUSED = [
    ("empty", np.zeros(0), "the supplied uniforms hold 0 values; this call draws "
     "n_states * n_particles * (n_periods + 1) + n_periods = 2 * 10 * (4 + 1) + 4 = %d" % L),
    ("integers", np.ones(L, dtype=np.int64),
     "uniform 1 (counting from 1) of %d is 1; each must lie in the open interval (0, 1)" % L),
    ("NaN", with_value(6, np.nan),
     "uniform 7 (counting from 1) of %d is NaN; each must lie in the open interval (0, 1)" % L),
    ("complex", U.astype(complex), "kind"),
    ("complex, zero imaginary part", U + 0j, "kind"),
    ("bool", np.ones(L, dtype=bool), "kind"),
    ("string", "0.5 " * L, "kind"),
    ("list of strings", ["0.5"] * L, "kind"),
    ("objects", U.astype(object), "kind"),
    ("list with None", [0.5] * (L - 1) + [None], "kind"),
    ("ragged", [[0.5], [0.5, 0.5]], "kind"),
    ("2-D matrix", np.full((L, 2), 0.5), "kind"),
    ("2-D matrix of two rows", np.full((2, L), 0.5), "kind"),
    ("3-D row", U[None, None, :], "kind"),
    ("generator", "generator", "kind"),
    ("scalar", 0.5, "kind"),
    ("bytes", U.tobytes(), "kind"),
]


def realise(value):
    """A table's uniforms, a fresh generator of U for "generator"."""
    return (x for x in U) if isinstance(value, str) and value == "generator" else value


def refusal(function, *args, **kwargs):
    with pytest.raises(pflik.Error) as info:
        function(*args, **kwargs)
    return info.value


@pytest.mark.parametrize("uniforms, wrong", [c[1:] for c in REFUSED],
                         ids=[c[0] for c in REFUSED])
def test_uniforms_that_are_not_a_vector_of_the_stream_are_refused(uniforms, wrong):
    err = refusal(pflik.loglik, V, uniforms=realise(uniforms))
    assert (err.identifier, err.index, err.message) == ("pflik:badUniforms", None, str(err))
    if wrong == "kind":
        assert str(err).startswith("uniforms must ")
    else:
        assert str(err) == wrong

    # diagnose refuses them alike; loglik_many names the element.
    same = refusal(pflik.diagnose, V, uniforms=realise(uniforms))
    assert (same.identifier, str(same)) == (err.identifier, str(err))
    many = refusal(pflik.loglik_many, [V, V, V], uniforms=[U, U, realise(uniforms)], threads=2)
    assert (many.identifier, many.index) == ("pflik:badUniforms", 2)
    if wrong == "kind":
        assert str(many) == "vectors[2]: uniforms[2]" + str(err)[len("uniforms"):]
    else:
        assert str(many) == "vectors[2]: " + str(err)


# A row or a column, as the Octave module takes either: read as the vector
# it holds, the bits of that vector; and refused as that vector is.
ROWS_AND_COLUMNS = [
    ("row", U[None, :]),
    ("column", U[:, None]),
    ("list of one list", [list(U)]),
    ("strided column", np.repeat(U[:, None], 2, axis=1)[:, 1:]),
    ("row of integers", np.ones((1, L), dtype=np.int64)),
]


@pytest.mark.parametrize("given", [c[1] for c in ROWS_AND_COLUMNS],
                         ids=[c[0] for c in ROWS_AND_COLUMNS])
def test_a_row_or_a_column_of_uniforms_is_read_as_its_vector(given):
    flat = np.asarray(given, dtype=np.float64).reshape(-1)
    if np.all((flat > 0) & (flat < 1)):
        want = pflik.loglik(V, uniforms=flat, resample="hilbert")
        assert same_bits(pflik.loglik(V, uniforms=given, resample="hilbert"), want)
        assert same_diagnostics(pflik.diagnose(V, uniforms=given),
                                pflik.diagnose(V, uniforms=flat))
        many = pflik.loglik_many([V, V], uniforms=[U, given], resample="hilbert")
        assert same_bits(many[1], want)
    else:
        err = refusal(pflik.loglik, V, uniforms=given)
        assert str(err) == str(refusal(pflik.loglik, V, uniforms=flat))
    short = refusal(pflik.loglik, V, uniforms=np.asarray(given)[..., :-1] if
                    np.shape(given)[0] == 1 else np.asarray(given)[:-1])
    assert short.identifier == "pflik:badUniforms" and "hold %d values" % (L - 1) in str(short)


def test_none_is_no_vector_of_uniforms_in_loglik_manys_list():
    err = refusal(pflik.loglik_many, [V, V], uniforms=[U, None])
    assert (err.identifier, err.index) == ("pflik:badUniforms", 1)
    assert str(err).startswith("vectors[1]: uniforms[1] must ")


# Vectors the library refuses, with uniforms of every kind of refusal: the
# vector's error comes first, as in the Octave module and the CLI.
BAD_VECTORS = [
    ("short", [1.0, 2.0], "pflik:shortInput"),
    ("negative count", [1.0, 10.0, 0.0, -1.0, 0.0, 0.0], "pflik:negativeCount"),
    ("no particles", [1.0, 0.0, 1.0, 0.0, 0.0, 2.0, 0.0, 0.5, 1.0, 0.0, 1.0], "pflik:noParticles"),
]
BAD_KINDS = [("a string", "nor these"), ("a generator", "generator"), ("a matrix", np.ones((3, 3))),
             ("complex", U + 0j), ("one short", U[:-1]), ("a value of 1", with_value(0, 1.0))]


@pytest.mark.parametrize("vector, identifier", [c[1:] for c in BAD_VECTORS],
                         ids=[c[0] for c in BAD_VECTORS])
@pytest.mark.parametrize("uniforms", [c[1] for c in BAD_KINDS], ids=[c[0] for c in BAD_KINDS])
def test_a_bad_vector_is_refused_before_its_uniforms_are_looked_at(vector, identifier, uniforms):
    alone = refusal(pflik.loglik, vector)
    assert alone.identifier == identifier
    for call in (pflik.loglik, pflik.diagnose):
        err = refusal(call, vector, uniforms=realise(uniforms))
        assert (err.identifier, str(err), err.index) == (identifier, str(alone), None)
    # loglik_many: element by element, each vector before its uniforms.
    err = refusal(pflik.loglik_many, [V, vector, V], uniforms=[U, realise(uniforms), U])
    assert (err.identifier, err.index) == (identifier, 1)
    err = refusal(pflik.loglik_many, [V, vector, V], uniforms=[U, U, realise(uniforms)])
    assert (err.identifier, err.index) == (identifier, 1)
    err = refusal(pflik.loglik_many, [V, V, vector], uniforms=[U, realise(uniforms), U])
    assert (err.identifier, err.index) == ("pflik:badUniforms", 1)
    # A container of the wrong kind or length: every vector first.
    err = refusal(pflik.loglik_many, [V, vector], uniforms=realise(uniforms))
    assert (err.identifier, err.index) == (identifier, 1)


def test_a_vector_of_the_wrong_python_kind_is_refused_before_its_uniforms():
    with pytest.raises(TypeError, match="^v must "):
        pflik.loglik("not a vector", uniforms="nor these")

"""pflik.loglik_many: the bits of loglik, in input order, on any number of
threads; every vector checked before any is filtered. (The thread option
itself: test_threads.py.)"""

import textwrap

import numpy as np
import pytest

import pflik
from conftest import model_vector, run_child, same_bits


@pytest.fixture(scope="module")
def mixed():
    """Vectors of different shapes and costs, so that the threads finish
    them out of order."""
    shapes = [(1, 0, 1, 30, 5000), (3, 2, 2, 10, 200), (0, 0, 0, 4, 7), (2, 1, 1, 0, 5),
              (4, 3, 2, 25, 3000), (1, 1, 1, 3, 1), (2, 2, 3, 40, 1500), (5, 0, 2, 8, 90)]
    return [model_vector(*shape, seed=i * 7 - 20) for i, shape in enumerate(shapes)]


@pytest.mark.parametrize("threads", [1, 2, 3, 8, 64, 0, None])
def test_results_are_those_of_loglik_in_input_order(mixed, threads):
    got = pflik.loglik_many(mixed, threads=threads)
    assert isinstance(got, list) and len(got) == len(mixed)
    for g, v in zip(got, mixed):
        assert same_bits(g, pflik.loglik(v))


def test_generated_models_match_loglik(generated_models):
    vectors = [v for _, v in generated_models]
    got = pflik.loglik_many(vectors, threads=4)
    assert all(same_bits(g, pflik.loglik(v)) for g, v in zip(got, vectors))


def test_columns_of_a_2d_array_are_the_vectors():
    columns = np.stack([model_vector(2, 1, 1, 12, 300, seed=s) for s in range(5)], axis=1)
    want = [pflik.loglik(columns[:, j].copy()) for j in range(5)]
    for matrix in (columns, np.asfortranarray(columns), columns.astype(np.float32).astype(float)):
        got = pflik.loglik_many(matrix, threads=3)
        assert all(same_bits(g, pflik.loglik(matrix[:, j].copy())) for j, g in enumerate(got))
    assert all(same_bits(g, w) for g, w in zip(pflik.loglik_many(columns), want))


def test_any_iterable_of_array_likes():
    vectors = [model_vector(1, 1, 1, 6, 40, seed=s) for s in range(4)]
    want = [pflik.loglik(v) for v in vectors]
    objects = np.empty(len(vectors), dtype=object)
    objects[:] = vectors
    for given in (tuple(vectors), [list(v) for v in vectors], (v for v in vectors), objects):
        assert all(same_bits(g, w) for g, w in zip(pflik.loglik_many(given), want))


def test_no_vectors_gives_an_empty_list():
    assert pflik.loglik_many([]) == []


def test_a_rejected_vector_is_named_by_its_index(mixed):
    bad = list(mixed)
    bad[5] = np.array([1.0, 10.0, 0.0, -1.0, 0.0, 0.0])
    bad[6] = np.array([1.0, 2.0])
    with pytest.raises(pflik.Error) as info:
        pflik.loglik_many(bad, threads=4)
    single = pytest.raises(pflik.Error, pflik.loglik, bad[5]).value
    assert (info.value.index, info.value.identifier) == (5, "pflik:negativeCount")
    assert str(info.value) == "vectors[5]: " + str(single)


@pytest.mark.parametrize("value, exception", [
    ("not numbers", TypeError),
    (np.ones((3, 2)), ValueError),
    (np.array([1 + 2j]), TypeError),
])
def test_a_vector_of_the_wrong_kind_is_named_by_its_index(mixed, value, exception):
    bad = list(mixed[:3]) + [value]
    with pytest.raises(exception, match=r"^vectors\[3\] must "):
        pflik.loglik_many(bad)


@pytest.mark.parametrize("vectors, exception", [
    (np.ones(20), ValueError),            # one vector, not a list of them
    (np.ones((2, 3, 4)), ValueError),
    (np.ones((20, 2), dtype=complex), TypeError),
    ("vectors", TypeError),
    ({"a": np.ones(6)}, TypeError),
    (12, TypeError),
])
def test_containers_that_are_not_a_list_of_vectors_are_refused(vectors, exception):
    with pytest.raises(exception):
        pflik.loglik_many(vectors)


def test_every_vector_is_checked_before_any_is_filtered():
    # Vector 0 would run for many minutes, vector 1 is malformed: the error
    # must come at once. (The subprocess and its timeout only keep a broken
    # build from hanging the suite.)
    script = textwrap.dedent("""
        import numpy as np, pflik
        endless = np.array([1, 20000, 1, 0, 0, 10_000_000, 0, 0.5, 1, 0, 1], dtype=float)
        try:
            pflik.loglik_many([endless, np.array([1.0, 2.0])], threads=1)
        except pflik.Error as e:
            print(e.index, e.identifier)
    """)
    p = run_child(script, timeout=60)
    assert p.stdout.split() == ["1", "pflik:shortInput"], p.stderr


# Vectors and uniforms for the order of the checks: GOOD with its stream,
# periods without particles, a vector shorter than its header, uniforms one
# short.
GOOD = model_vector(1, 0, 1, 3, 5)
NO_PARTICLES = np.array([1.0, 0, 0, 0, 0, 2])
SHORT = np.array([1.0, 2.0])
U_GOOD = pflik.stream(GOOD)
U_SHORT = U_GOOD[:-1]


@pytest.mark.parametrize("vectors, uniforms, index, identifier", [
    # A vector's own uniforms are checked before the next vector is read.
    ([GOOD, SHORT], [U_SHORT, U_GOOD], 0, "pflik:badUniforms"),
    ([GOOD, GOOD, SHORT], [U_GOOD, U_SHORT, U_GOOD], 1, "pflik:badUniforms"),
    # Its counts before its uniforms and before the next vector.
    ([GOOD, NO_PARTICLES, SHORT], [U_GOOD, U_SHORT, U_GOOD], 1, "pflik:noParticles"),
    ([NO_PARTICLES, GOOD], [U_GOOD, U_SHORT], 0, "pflik:noParticles"),
    # Its header and length before anything else of its own.
    ([GOOD, SHORT, NO_PARTICLES], [U_GOOD, U_SHORT, U_GOOD], 1, "pflik:shortInput"),
    ([GOOD, NO_PARTICLES], None, 1, "pflik:noParticles"),
])
def test_the_first_vector_refused_in_input_order_is_the_one_named(vectors, uniforms, index,
                                                                   identifier):
    with pytest.raises(pflik.Error) as info:
        pflik.loglik_many(vectors, threads=2, uniforms=uniforms)
    assert (info.value.index, info.value.identifier) == (index, identifier)
    alone = pytest.raises(pflik.Error, pflik.loglik, vectors[index],
                          uniforms=None if uniforms is None else uniforms[index]).value
    assert str(info.value) == "vectors[%d]: %s" % (index, alone)

"""The resample option: "hilbert" gives the independent reference's bits,
the same on every path and thread count, changes the results only from the
second period on, makes the likelihood surface much less rough, and agrees
with pflik-cli; names other than "index" and "hilbert" are refused. (The
uniforms with either order: test_uniforms.py.)"""

import numpy as np
import pytest

import pflik
from conftest import gen_models, model_vector, pflik_ref, run_cli, same_bits, same_values

PATHS = ["auto"] + list(pflik._core.available_paths())


def test_generated_models_give_the_references_bits_in_hilbert_order(generated_models):
    # Every count from 0 to 8 (one coordinate, many, none), non-finite and
    # extreme values among them.
    mismatches = [name for name, v in generated_models
                  if not same_values(pflik.loglik(v, resample="hilbert"),
                                     pflik_ref.pflik(v, resample="hilbert"))]
    assert not mismatches, mismatches[:5]


@pytest.mark.parametrize("shape", [(1, 0, 1, 8, 50), (2, 1, 2, 6, 40), (3, 3, 1, 5, 30),
                                   (0, 2, 1, 4, 20)])
def test_the_references_order_on_models_with_many_particles_per_cell(shape):
    v = model_vector(*shape, seed=2)
    assert same_values(pflik.loglik(v, resample="hilbert"),
                       pflik_ref.pflik(list(v), resample="hilbert"))


# Enough particles for several chunks of work on every thread count below.
BIG = model_vector(3, 2, 2, 10, 3000, seed=13)


@pytest.mark.parametrize("path", PATHS)
def test_hilbert_gives_the_same_bits_on_every_thread_count_and_path(path):
    want = pflik.loglik(BIG, resample="hilbert", path="plain")
    first = pflik.diagnose(BIG, resample="hilbert")
    assert same_bits(first.loglik, want)
    for threads in list(range(1, 16)) + [0]:
        assert same_bits(pflik.loglik(BIG, resample="hilbert", path=path, threads=threads),
                         want), threads
    for threads in (1, 4, 0):
        d = pflik.diagnose(BIG, resample="hilbert", path=path, threads=threads)
        for name in ("loglik", "ess", "mean", "std"):
            assert same_bits(getattr(d, name), getattr(first, name)), (threads, name)


def test_hilbert_changes_the_results_from_the_second_period_on():
    # The first period's contribution and diagnostics come before any
    # resampling; afterwards the two orders keep other ancestors.
    index = pflik.diagnose(BIG)
    hilbert = pflik.diagnose(BIG, resample="hilbert")
    for name in ("loglik", "ess", "mean", "std"):
        assert same_bits(getattr(index, name)[:1], getattr(hilbert, name)[:1]), name
    assert np.all(index.loglik[1:] != hilbert.loglik[1:])
    assert same_bits(pflik.loglik(BIG, resample="index"), index.loglik)


def test_loglik_many_resamples_every_vector_in_the_order_asked():
    vectors = [model_vector(2, 1, 1, 8, 300, seed=s) for s in range(5)]
    for resample in ("index", "hilbert"):
        got = pflik.loglik_many(vectors, threads=3, resample=resample)
        assert all(same_bits(g, pflik.loglik(v, resample=resample))
                   for g, v in zip(got, vectors)), resample


def test_hilbert_makes_the_likelihood_surface_much_less_rough():
    # The total log-likelihood of a linear model of one state over a fine
    # grid of its autoregressive coefficient, with the seed held fixed.
    # Resampling in index order moves ancestors to unrelated particles at
    # each small step of the coefficient; in the Hilbert order (the sorted
    # cloud, for one coordinate) only to neighbours. The total variation of
    # the curve is far larger with the index order.
    rng = np.random.default_rng(1)
    x, ys = 0.0, []
    for _ in range(50):
        x = 0.9 * x + 0.5 * rng.standard_normal()
        ys.append(x + 0.3 * rng.standard_normal())

    def vector(rho):
        return pflik.pack(seed=7, n_particles=400, trans_const=[0.0], trans_matrix=[[rho]],
                          shock_loading=[[0.5]], obs_const=[0.0], obs_loading=[[1.0]],
                          obs_noise_scale=[[0.3]], quad_const=[],
                          quad_linear=np.zeros((0, 1)), quad_hessian=np.zeros((1, 0)),
                          observations=ys, init_mean=[0.0], init_chol=[[1.0]])

    vectors = [vector(rho) for rho in np.linspace(0.85, 0.95, 201)]
    variation = {}
    for resample in ("index", "hilbert"):
        total = np.array([ll.sum() for ll in pflik.loglik_many(vectors, resample=resample)])
        assert np.all(np.isfinite(total))
        variation[resample] = np.abs(np.diff(total)).sum()
    assert variation["hilbert"] < variation["index"] / 10, variation


@pytest.mark.parametrize("name", ["Hilbert", "INDEX", "", "hilbert ", "sorted", None,
                                  b"hilbert", 1])
@pytest.mark.parametrize("call", ["loglik", "diagnose", "loglik_many"])
def test_unknown_resample_names_are_refused_with_the_names_there_are(call, name):
    v = model_vector(1, 0, 1, 3, 5)
    functions = {"loglik": pflik.loglik, "diagnose": pflik.diagnose,
                 "loglik_many": lambda v, **options: pflik.loglik_many([v], **options)}
    with pytest.raises(ValueError) as info:
        functions[call](v, resample=name)
    assert not isinstance(info.value, pflik.Error)
    assert str(info.value) == "resample must be one of 'index' or 'hilbert', got %r" % (name,)


def test_the_resample_names_are_the_librarys():
    assert pflik._core.resample_names() == ("index", "hilbert")


def test_the_cli_gives_the_same_hilbert_bits_stream_and_uniforms(cli, tmp_path):
    v = model_vector(2, 1, 2, 8, 200, seed=9)
    got = run_cli(cli, v, tmp_path, args=["--resample", "hilbert"])
    assert got.returncode == 0 and same_values(got.values,
                                               pflik.loglik(v, resample="hilbert")), got.stderr
    got = run_cli(cli, v, tmp_path, args=["--stream"])
    assert got.returncode == 0 and same_values(got.values, pflik.stream(v)), got.stderr
    u = np.random.default_rng(3).random(len(pflik.stream(v)))
    path = tmp_path / "u.txt"
    gen_models.write_vector(str(path), [float(x) for x in u])
    for resample in ("index", "hilbert"):
        got = run_cli(cli, v, tmp_path, args=["--uniforms", str(path), "--resample", resample])
        want = pflik.loglik(v, resample=resample, uniforms=u)
        assert got.returncode == 0 and same_values(got.values, want), (resample, got.stderr)
    u[5] = 1.0
    gen_models.write_vector(str(path), [float(x) for x in u])
    err = pytest.raises(pflik.Error, pflik.loglik, v, uniforms=u).value
    assert run_cli(cli, v, tmp_path, args=["--uniforms", str(path)]).rejection() == \
        (err.identifier, str(err))

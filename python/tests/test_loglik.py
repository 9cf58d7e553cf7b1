"""pflik.loglik: the bits of the CLI and of the independent reference, the
library's rejections, the input conversions and the options."""

import array
import pickle
import re
import textwrap
import tracemalloc

import numpy as np
import pytest

import pflik
from conftest import (model_vector, pflik_ref, run_child, run_cli, same_bits, same_values)


def test_every_generated_model_gives_the_clis_bits(generated_models, cli, tmp_path):
    mismatches = []
    for i, (name, v) in enumerate(generated_models):
        got = pflik.loglik(v)
        want = run_cli(cli, v, tmp_path, "m%04d.txt" % i)
        if want.returncode != 0 or not same_values(got, want.values):
            mismatches.append("%s: binding %r, cli rc %d %r" % (name, list(got[:3]),
                                                                 want.returncode, want.values[:3]))
    assert not mismatches, "%d of %d differ, e.g. %s" % (len(mismatches), len(generated_models),
                                                         mismatches[:3])


def test_generated_models_give_the_references_bits(generated_models):
    # The pure-Python reference is slow; its share of the models covers
    # every count from 0 to 8 and the hand-shaped corner cases.
    for name, v in generated_models[:60]:
        assert same_values(pflik.loglik(v), pflik_ref.pflik(v)), name


def test_malformed_vectors_raise_the_librarys_identifier_and_message(malformed_models, cli,
                                                                     tmp_path):
    rejected = 0
    for i, (name, v) in enumerate(malformed_models):
        try:
            want = pflik_ref.pflik(v)
        except pflik_ref.RefError as err:
            with pytest.raises(pflik.Error) as info:
                pflik.loglik(v)
            assert info.value.identifier == err.identifier, name
            identifier, message = run_cli(cli, v, tmp_path, "bad%03d.txt" % i).rejection()
            assert (info.value.identifier, str(info.value)) == (identifier, message), name
            assert info.value.message == message and info.value.index is None
            rejected += 1
        else:
            assert same_values(pflik.loglik(v), want), name
    assert rejected > 50


# One case of each of the library's identifiers, as docs/reference.md lists them.
ERROR_TABLE = [
    ("empty", [], "pflik:shortInput"),
    ("five elements", [1.0, 2.0, 0.0, 0.0, 0.0], "pflik:shortInput"),
    ("shorter than the counts need", [1.0, 10.0, 1.0, 0.0, 0.0, 0.0, 0.5], "pflik:shortInput"),
    ("NaN count", [1.0, 10.0, float("nan"), 0.0, 0.0, 0.0], "pflik:badHeader"),
    ("seed beyond 32 bits", [2.0 ** 31, 10.0, 0.0, 0.0, 0.0, 0.0], "pflik:badHeader"),
    ("negative count", [1.0, 10.0, 0.0, -1.0, 0.0, 0.0], "pflik:negativeCount"),
    ("periods without particles", [1.0, 0.0, 0.0, 0.0, 0.0, 2.0], "pflik:noParticles"),
    ("workspace beyond memory", [1.0, 2147483647.0, 0.0, 0.0, 0.0, 1.0], "pflik:outOfMemory"),
]


@pytest.mark.parametrize("v, identifier", [c[1:] for c in ERROR_TABLE],
                         ids=[c[0] for c in ERROR_TABLE])
def test_error_table(v, identifier, cli, tmp_path):
    with pytest.raises(pflik.Error) as info:
        pflik.loglik(v)
    assert info.value.identifier == identifier
    assert run_cli(cli, v, tmp_path).rejection() == (identifier, str(info.value))


def test_error_is_a_value_error_that_pickles_with_its_identifier():
    with pytest.raises(ValueError) as info:
        pflik.loglik([1.0, 0.0, -2.0, 0.0, 0.0, 0.0])
    err = info.value
    assert isinstance(err, pflik.Error)
    copy = pickle.loads(pickle.dumps(err))
    assert (type(copy), copy.identifier, str(copy), copy.index) == \
        (pflik.Error, "pflik:negativeCount", str(err), None)


def integer_model():
    """A model whose every element is an integer, so that int and float32
    arrays hold it exactly."""
    return np.array([3, 40, 1, 0, 1, 4,
                     0, 0, 1,          # trans_const, trans_matrix, shock_loading
                     0, 1, 1,          # obs_const, obs_loading, obs_noise_scale
                     1, -1, 2, 0,      # observations
                     0, 1], dtype=np.float64)  # init_mean, init_chol


def conversions():
    v = integer_model()
    c_matrix = np.stack([v, v + 1], axis=1)  # columns are strided in a C array
    return [
        ("list", list(v)),
        ("tuple", tuple(v)),
        ("int64", v.astype(np.int64)),
        ("int32", v.astype(np.int32)),
        ("float32", v.astype(np.float32)),
        ("big-endian", v.astype(">f8")),
        ("strided view", np.repeat(v, 2)[::2]),
        ("column of a C-order matrix", c_matrix[:, 0]),
        ("column of a Fortran matrix", np.asfortranarray(c_matrix)[:, 0]),
        ("array.array", array.array("d", v)),
        ("memoryview", memoryview(v)),
        ("trailing elements", np.concatenate([v, [np.nan, 1e300, -7.0]])),
        ("read-only", np.frombuffer(v.tobytes())),
        ("unaligned", np.frombuffer(b"\0" + v.tobytes(), offset=1)),
    ]


@pytest.mark.parametrize("value", [c[1] for c in conversions()], ids=[c[0] for c in conversions()])
def test_array_likes_of_real_numbers_give_the_same_bits(value):
    assert same_bits(pflik.loglik(value), pflik.loglik(integer_model()))


REFUSED = [
    ("2-D", np.ones((18, 2)), ValueError),
    ("row matrix", integer_model()[None, :], ValueError),
    ("scalar", 3.0, ValueError),
    ("ragged", [[1.0, 2.0], [3.0]], ValueError),
    ("complex", integer_model().astype(complex), TypeError),
    ("object", integer_model().astype(object), TypeError),
    ("string", "3 40 1 0 1 4", TypeError),
    ("list of strings", ["3", "40", "1"], TypeError),
    ("bytes", b"\x00" * 48, TypeError),
    ("bool", np.ones(18, dtype=bool), TypeError),
    ("None", None, TypeError),
]


@pytest.mark.parametrize("value, exception", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_inputs_that_are_not_one_vector_of_real_numbers_are_refused(value, exception):
    with pytest.raises(exception) as info:
        pflik.loglik(value)
    assert not isinstance(info.value, pflik.Error)
    assert str(info.value).startswith("v must ")


def raised(function, v):
    """The exception function(v) raises (None when it returns)."""
    try:
        function(v)
    except Exception as err:
        return err
    return None


# Refused by the check of the call against the memory (its storage and
# results), not by unpacking; diagnose's results are larger, which its
# message tells.
FILTER_REFUSALS = {"workspace beyond memory"}


@pytest.mark.parametrize("name, v", [c[:2] for c in ERROR_TABLE + REFUSED],
                         ids=[c[0] for c in ERROR_TABLE + REFUSED])
@pytest.mark.parametrize("function", [pflik.diagnose, pflik.unpack], ids=["diagnose", "unpack"])
def test_diagnose_and_unpack_refuse_what_loglik_refuses(function, name, v):
    want = raised(pflik.loglik, v)
    got = raised(function, v)
    if function is pflik.unpack and name in FILTER_REFUSALS:
        assert got is None and function(v)["n_particles"] == int(v[1])
        return
    assert want is not None and type(got) is type(want)
    if name in FILTER_REFUSALS:
        # One period's results: loglik's 8 bytes, diagnose's 24 (ess and
        # khat as well; no mean or std for n_vars = 0), and so a total 16 more.
        diagnosed = str(want).replace("8 bytes of results", "24 bytes of results with diagnostics")
        diagnosed = re.sub(r"(\d+) bytes in all",
                           lambda m: "%d bytes in all" % (int(m.group(1)) + 16), diagnosed)
        assert str(got) == diagnosed
    else:
        assert str(got) == str(want)
    assert getattr(got, "identifier", None) == getattr(want, "identifier", None)


def test_a_contiguous_float64_vector_is_read_in_place():
    # 4 million trailing elements (32 MB) that the filter ignores: a copy
    # of the input would show in the traced peak, a view does not.
    v = np.concatenate([integer_model(), np.zeros(4_000_000)])
    strided = np.repeat(v, 2)[::2]
    peaks = []
    for value in (v, strided):
        tracemalloc.start()
        pflik.loglik(value)
        peaks.append(tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
    assert peaks[0] < 1_000_000 < 30_000_000 < peaks[1]


def test_result_is_a_new_float64_array_of_n_periods():
    v = integer_model()
    ll = pflik.loglik(v)
    assert (ll.dtype, ll.shape, ll.flags.owndata, ll.flags.writeable) == \
        (np.dtype(np.float64), (4,), True, True)
    ll[:] = 0.0
    assert not np.any(pflik.loglik(v) == 0.0)


def test_no_periods_gives_an_empty_array():
    ll = pflik.loglik([5.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    assert ll.shape == (0,) and ll.dtype == np.float64


@pytest.mark.parametrize("threads", [0, 2, 3, 8])
def test_every_thread_count_gives_the_same_bits(threads):
    v = model_vector(3, 2, 2, 20, 3000)
    assert same_bits(pflik.loglik(v, threads=threads), pflik.loglik(v, threads=1))


@pytest.mark.parametrize("path", ["plain", "baseline", "avx2", "avx512", "auto", "automatic"])
def test_every_path_gives_the_same_bits_or_is_refused(path):
    v = model_vector(2, 3, 2, 15, 700)
    if path in ("auto", "automatic") or path in pflik._core.available_paths():
        assert same_bits(pflik.loglik(v, path=path), pflik.loglik(v, path="plain"))
    else:
        with pytest.raises(pflik.Error) as info:
            pflik.loglik(v, path=path)
        assert info.value.identifier == "pflik:unsupportedPath"
        # The path is no vector's fault: loglik_many names none.
        with pytest.raises(pflik.Error) as many:
            pflik.loglik_many([v, v], path=path)
        assert (many.value.identifier, many.value.index) == ("pflik:unsupportedPath", None)
        assert str(many.value) == str(info.value)


def test_the_path_names_are_the_clis(cli, tmp_path):
    v = model_vector(2, 1, 2, 10, 300)
    for name in pflik._core.paths():
        want = run_cli(cli, v, tmp_path, args=["--path", name])
        try:
            got = pflik.loglik(v, path=name)
        except pflik.Error as err:
            assert want.rejection() == (err.identifier, str(err)), name
        else:
            assert want.returncode == 0 and same_values(got, want.values), name


CALLS = {
    "loglik": pflik.loglik,
    "diagnose": pflik.diagnose,
    "loglik_many": lambda v, **options: pflik.loglik_many([v], **options),
}


@pytest.mark.parametrize("path", ["avx1024", "", "AUTO", "auto ", None, b"auto", 2])
@pytest.mark.parametrize("call", sorted(CALLS))
def test_unknown_paths_are_refused_with_the_names_there_are(call, path):
    with pytest.raises(ValueError) as info:
        CALLS[call](integer_model(), path=path)
    assert not isinstance(info.value, pflik.Error)
    assert str(info.value) == ("path must be one of 'auto', 'plain', 'baseline', 'avx2' or "
                               "'avx512', got %r" % (path,))


def test_threads_and_path_are_keyword_only():
    with pytest.raises(TypeError):
        pflik.loglik(integer_model(), 2)


def test_a_failed_allocation_inside_the_filter_becomes_out_of_memory(tmp_path):
    # Under a 2 GB address-space limit the filter's 4 GB workspace cannot be
    # had, though it fits the machine: the library's outOfMemory must come
    # out of the GIL-free region (and out of a worker thread of
    # loglik_many) as pflik.Error, and the next call must work.
    script = textwrap.dedent("""
        import resource, numpy as np, pflik
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        big = np.array([1, 90_000_000, 1, 0, 0, 1, 0, 0.5, 1, 0, 1], dtype=float)
        small = np.array([1, 10, 1, 0, 0, 2, 0, 0.5, 1, 0, 1], dtype=float)
        for call in (lambda: pflik.loglik(big), lambda: pflik.loglik_many([small, big], threads=2)):
            try:
                call()
            except pflik.Error as e:
                print(e.identifier, e.index)
            except MemoryError:
                print("MemoryError")
        print(pflik.loglik(small).shape)
    """)
    p = run_child(script, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split("\n")[:3] == ["pflik:outOfMemory None", "pflik:outOfMemory 1", "(2,)"]

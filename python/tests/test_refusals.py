"""What the package refuses and how it says so: messages that name what was
given (its type, or its dtype and every dimension), the private validator
refusing non-numeric elements with a TypeError, NumPy masked arrays
refused wherever an array is taken, pack refusing counts beyond the
header's 32 bits, and unpack describing what only the filter refuses for
memory."""

import textwrap

import numpy as np
import pytest

import pflik
from conftest import ROOT, model_vector, run_child

V = model_vector(2, 1, 1, 6, 200)
U = pflik.stream(V)


def generator():
    return (x for x in V)


# --- messages that name what was given ----------------------------------------------

# (call, value, exception, the end of the message)
NAMED = [
    ("loglik", None, TypeError, "v must be a 1-D array of real numbers, got NoneType"),
    ("loglik", "generator", TypeError, "v must be a 1-D array of real numbers, got generator"),
    ("loglik", {"v": 1}, TypeError, "v must be a 1-D array of real numbers, got dict"),
    ("diagnose", None, TypeError, "got NoneType"),
    ("stream", "generator", TypeError, "got generator"),
    ("unpack", None, TypeError, "got NoneType"),
    ("loglik", V.reshape(1, 1, -1), ValueError,
     "v must be a 1-D array (one packed vector), got an array of dtype float64 and shape "
     "(1, 1, 46)"),
    ("loglik", V.astype(complex), TypeError, "got an array of dtype complex128 and shape (46,)"),
    ("loglik", [["a", "b"]], TypeError,
     "got a list read as an array of dtype <U1 and shape (1, 2)"),
    ("loglik", 3.0, ValueError, "got a scalar of type float"),
    ("loglik_many", [V, None], TypeError, "vectors[1] must be a 1-D array of real numbers, "
                                          "got NoneType"),
    ("loglik_many", [V, "generator"], TypeError, "vectors[1] must be a 1-D array of real "
                                                 "numbers, got generator"),
    ("loglik_many", np.ones((2, 3, 4)), ValueError, "got an array of dtype float64 and shape "
                                                    "(2, 3, 4)"),
]

CALLS = {
    "loglik": pflik.loglik,
    "diagnose": pflik.diagnose,
    "stream": pflik.stream,
    "unpack": pflik.unpack,
    "loglik_many": pflik.loglik_many,
}


def realise(value):
    """The value of a table entry, a fresh generator for "generator"."""
    if isinstance(value, str) and value == "generator":
        return generator()
    if isinstance(value, list):
        return [realise(x) for x in value]
    return value


@pytest.mark.parametrize("call, value, exception, text", NAMED,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(NAMED)])
def test_a_refusal_names_what_was_given(call, value, exception, text):
    with pytest.raises(exception) as info:
        CALLS[call](realise(value))
    assert type(info.value) is exception
    assert str(info.value).endswith(text), str(info.value)


# (call, uniforms, the end of the message) of refused uniforms: what is no
# array is named by its type, as the vectors are, an array by its dtype
# and every dimension.
NAMED_UNIFORMS = [
    ("loglik", "generator", "uniforms must be a 1-D array of real numbers, got generator"),
    ("diagnose", "generator", "got generator"),
    ("loglik", {"u": 1}, "uniforms must be a 1-D array of real numbers, got dict"),
    ("loglik", U.astype(complex), "uniforms must hold real numbers (floats or integers), got an "
                                  "array of dtype complex128 and shape (%d,)" % len(U)),
    ("loglik", U.reshape(1, 1, -1), "uniforms must be a 1-D array (one value per draw), or a "
                                    "2-D array of one row or one column, got an array of "
                                    "dtype float64 and shape (1, 1, %d)" % len(U)),
    ("loglik_many", "generator", "vectors[1]: uniforms[1] must be a 1-D array of real numbers, "
                                 "got generator"),
]


@pytest.mark.parametrize("call, uniforms, text", NAMED_UNIFORMS,
                         ids=["%s-%d" % (c[0], i) for i, c in enumerate(NAMED_UNIFORMS)])
def test_refused_uniforms_are_named_by_what_was_given(call, uniforms, text):
    with pytest.raises(pflik.Error) as info:
        if call == "loglik_many":
            pflik.loglik_many([V, V], uniforms=[U, realise(uniforms)])
        else:
            CALLS[call](V, uniforms=realise(uniforms))
    assert info.value.identifier == "pflik:badUniforms"
    assert str(info.value).endswith(text), str(info.value)


# --- names and keywords -----------------------------------------------------------

# Python takes an option's name as written, and never twice (the module and
# the CLI keep the last of a repeated option); the messages are Python's.
KEYWORDS = [
    (lambda: pflik.loglik(V, Threads=2), "unexpected keyword argument 'Threads'"),
    (lambda: pflik.loglik(V, PATH="plain"), "unexpected keyword argument 'PATH'"),
    (lambda: pflik.loglik_many([V], Resample="index"), "unexpected keyword argument 'Resample'"),
    (lambda: pflik.loglik(V, threads=1, **{"threads": 2}), "multiple values for keyword "
                                                          "argument 'threads'"),
    (lambda: pflik.diagnose(V, **{"path": "plain"}, **{"path": "auto"}),
     "multiple values for keyword argument 'path'"),
]


@pytest.mark.parametrize("call, text", KEYWORDS, ids=[str(i) for i in range(len(KEYWORDS))])
def test_option_names_are_exact_and_cannot_repeat(call, text):
    with pytest.raises(TypeError, match=text):
        call()


# (element of the list, exception, the end of the message) for the private
# functions, which take a list the Python layer has converted.
CORE_ELEMENTS = [
    (np.array(["a", "b"]), TypeError, "got an array of dtype <U1 and shape (2,)"),
    ("abc", TypeError, "got str"),
    (None, TypeError, "got NoneType"),
    ([1.0, 2.0], TypeError, "got list"),
    (np.array([1 + 1j]), TypeError, "got an array of dtype complex128 and shape (1,)"),
    (V.reshape(1, 1, -1), ValueError, "got an array of dtype float64 and shape (1, 1, 46)"),
    (np.zeros((0, 3)), ValueError, "got an array of dtype float64 and shape (0, 3)"),
]


@pytest.mark.parametrize("element, exception, text", CORE_ELEMENTS,
                         ids=[str(i) for i in range(len(CORE_ELEMENTS))])
@pytest.mark.parametrize("call", ["validate", "loglik_many"])
def test_the_private_functions_refuse_what_is_no_float_vector_by_name(call, element,
                                                                     exception, text):
    run = {"validate": lambda vs: pflik._core.validate(vs),
           "loglik_many": lambda vs: pflik._core.loglik_many(vs, 1, "auto", "index", None)}[call]
    with pytest.raises(exception) as info:
        run([V, element])
    assert type(info.value) is exception
    message = str(info.value)
    assert message.startswith("vectors[1] must be a 1-D array ") and message.endswith(text), \
        message


def test_the_private_loglik_many_refuses_uniforms_that_are_no_numbers_by_name():
    with pytest.raises(pflik.Error) as info:
        pflik._core.loglik_many([V, V], 1, "auto", "index", [U, np.array(["x"])])
    assert info.value.identifier == "pflik:badUniforms"
    assert str(info.value) == ("uniforms[1] must be a 1-D array of real numbers, got an array "
                               "of dtype <U1 and shape (1,)")


# --- masked arrays ------------------------------------------------------------------

def masked(a, hide=1):
    """a as a masked array that hides element `hide` (whose value stays
    there, unchanged, behind the mask)."""
    mask = np.zeros(np.shape(a), dtype=bool)
    mask.flat[hide] = True
    return np.ma.masked_array(np.array(a, dtype=float), mask=mask)


# The position in V of its first observation: hiding it is the case a
# user means by a missing observation.
OBSERVATION = pflik._core.unpack(V)[1][pflik.FIELDS.index("observations") - 2]

MASKED_CALLS = [
    ("loglik", lambda: pflik.loglik(masked(V, OBSERVATION)), TypeError, "v"),
    ("loglik, nothing hidden", lambda: pflik.loglik(np.ma.masked_array(V)), TypeError, "v"),
    ("diagnose", lambda: pflik.diagnose(masked(V, OBSERVATION)), TypeError, "v"),
    ("stream", lambda: pflik.stream(masked(V)), TypeError, "v"),
    ("unpack", lambda: pflik.unpack(masked(V)), TypeError, "v"),
    ("loglik_many list", lambda: pflik.loglik_many([V, masked(V, OBSERVATION)]), TypeError,
     "vectors[1]"),
    ("loglik_many columns", lambda: pflik.loglik_many(masked(np.stack([V, V], axis=1))),
     TypeError, "vectors"),
]


@pytest.mark.parametrize("call, exception, what", [c[1:] for c in MASKED_CALLS],
                         ids=[c[0] for c in MASKED_CALLS])
def test_a_masked_array_is_refused_not_read_through_its_mask(call, exception, what):
    with pytest.raises(exception) as info:
        call()
    assert type(info.value) is exception
    assert str(info.value).startswith(
        "%s must be a plain array of real numbers, got a masked array (numpy.ma.MaskedArray)"
        % what), str(info.value)


MASKED_UNIFORMS = [
    ("loglik", lambda: pflik.loglik(V, uniforms=masked(U)), None, "uniforms"),
    ("diagnose", lambda: pflik.diagnose(V, uniforms=masked(U)), None, "uniforms"),
    ("loglik_many list", lambda: pflik.loglik_many([V, V], uniforms=[U, masked(U)]), 1,
     "vectors[1]: uniforms[1]"),
    ("loglik_many columns",
     lambda: pflik.loglik_many([V, V], uniforms=masked(np.stack([U, U], axis=1))), None,
     "uniforms"),
]


@pytest.mark.parametrize("call, index, what", [c[1:] for c in MASKED_UNIFORMS],
                         ids=[c[0] for c in MASKED_UNIFORMS])
def test_masked_uniforms_are_refused_as_every_other_bad_uniforms(call, index, what):
    with pytest.raises(pflik.Error) as info:
        call()
    assert (info.value.identifier, info.value.index) == ("pflik:badUniforms", index)
    assert str(info.value).startswith("%s must be a plain array of real numbers, got a masked "
                                      "array" % what), str(info.value)


def test_a_masked_field_of_pack_is_refused_naming_the_field():
    fields = pflik.unpack(V)
    for name in ("observations", "trans_matrix", "seed"):
        with pytest.raises(pflik.Error) as info:
            pflik.pack(fields, **{name: masked(fields[name], 0)})
        assert info.value.identifier == "pflik:pack:badValue"
        assert str(info.value).startswith("%s must be a plain array of real numbers, got a "
                                          "masked array" % name), str(info.value)


def test_the_filled_array_is_what_a_masked_array_stands_for():
    # The refusal's advice gives a call: the value the caller chooses
    # (here NaN, a missing observation) and the bits of the plain vector.
    m = masked(V, OBSERVATION)
    filled = m.filled(np.nan)
    ll = pflik.loglik(filled)
    assert np.isnan(ll[0]) and np.all(np.isfinite(ll[1:]))


# --- pack: counts beyond the header's 32 bits --------------------------------------

def big(n):
    """A float64 vector of n zeros that takes no memory (a broadcast view)."""
    return np.broadcast_to(np.float64(0.0), (n,))


# (fields replaced, the message's start, the given shape it names)
BIG_COUNTS = [
    ({"observations": np.zeros((2 ** 40, 0)), "obs_const": [], "obs_loading": np.zeros((0, 3)),
      "obs_noise_scale": np.zeros((0, 0))},
     "observations must have at most 2147483647 rows (n_periods)", "1099511627776 x 0"),
    ({"observations": np.zeros((2 ** 31, 0)), "obs_const": [], "obs_loading": np.zeros((0, 3)),
      "obs_noise_scale": np.zeros((0, 0))},
     "observations must have at most 2147483647 rows (n_periods)", "2147483648 x 0"),
    ({"observations": big(2 ** 31)},
     "observations must have at most 2147483647 rows (n_periods)", "length 2147483648"),
    ({"trans_const": big(2 ** 31)},
     "trans_const must have at most 2147483647 elements (n_states)", "length 2147483648"),
    ({"obs_const": big(2 ** 32)},
     "obs_const must have at most 2147483647 elements (n_obs)", "length 4294967296"),
    ({"quad_const": big(2 ** 31).reshape(-1, 1)},
     "quad_const must have at most 2147483647 elements (n_quad)", "2147483648 x 1"),
    ({"trans_const": big(2 ** 30), "quad_const": big(2 ** 30)},
     "trans_const and quad_const must have at most 2147483647 elements together "
     "(n_vars = n_states + n_quad", "1073741824 + 1073741824"),
]


@pytest.mark.parametrize("fields, start, given", BIG_COUNTS,
                         ids=["%s-%d" % ("+".join(sorted(c[0])), i)
                              for i, c in enumerate(BIG_COUNTS)])
def test_pack_refuses_a_count_beyond_32_bits_naming_its_field(fields, start, given):
    with pytest.raises(pflik.Error) as info:
        pflik.pack(pflik.unpack(V), **fields)
    assert info.value.identifier == "pflik:pack:badShape"
    assert str(info.value).startswith(start) and str(info.value).endswith(given), \
        str(info.value)


def test_pack_takes_the_largest_32_bit_count_of_periods():
    fields = dict(pflik.unpack(V), observations=np.zeros((2 ** 31 - 1, 0)), obs_const=[],
                  obs_loading=np.zeros((0, 3)), obs_noise_scale=np.zeros((0, 0)))
    v = pflik.pack(fields)
    assert v[5] == 2 ** 31 - 1 and v[4] == 0
    assert pflik.unpack(v)["n_periods"] == 2 ** 31 - 1


# --- unpack describes; the filter refuses ---------------------------------------------

def test_unpack_describes_a_vector_whose_filter_needs_more_memory_than_there_is():
    # A vector packed for a larger machine: 2^31 - 1 particles of two
    # states (hundreds of gigabytes of storage). Under a 2 GB address-space
    # limit, unpacking it and packing it again works; loglik and diagnose
    # refuse it for memory before they acquire any.
    script = textwrap.dedent("""
        import resource, sys, numpy as np, pflik
        sys.path.insert(0, TESTS)
        from conftest import model_vector
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        v = model_vector(2, 1, 1, 6, 200)
        v[1] = 2 ** 31 - 1
        fields = pflik.unpack(v)
        print(fields["n_particles"], fields["observations"].shape,
              bool(np.array_equal(pflik.pack(fields), v)))
        for call in (pflik.loglik, pflik.diagnose, lambda x: pflik.loglik_many([x])):
            try:
                call(v)
            except pflik.Error as e:
                print(e.identifier)
    """).replace("TESTS", repr(str(ROOT / "python" / "tests")))
    p = run_child(script, timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout.split("\n")[:4] == ["2147483647 (6, 1) True", "pflik:outOfMemory",
                                        "pflik:outOfMemory", "pflik:outOfMemory"], p.stdout

"""The threads option of loglik, diagnose and loglik_many: 0 stands for
every usable core (and so does loglik_many's default), what is not an
integer from 0 to 1024 (the bounds of the Octave module and the CLI) is
refused in one line, and usable_cores is the process's affinity."""

import os
import textwrap

import numpy as np
import pytest

import pflik
from conftest import model_vector, run_child, same_bits

V = model_vector(2, 1, 1, 6, 200)

CALLS = {
    "loglik": lambda threads: pflik.loglik(V, threads=threads),
    "diagnose": lambda threads: pflik.diagnose(V, threads=threads),
    "loglik_many": lambda threads: pflik.loglik_many([V, V], threads=threads),
}

BAD_THREADS = [
    (-1, ValueError),
    (-2 ** 40, ValueError),
    (np.int64(-3), ValueError),
    (1025, ValueError),
    (10 ** 6, ValueError),
    (np.uint64(2 ** 63), ValueError),
    (2 ** 63, ValueError),
    (2 ** 100, ValueError),
    (2.5, TypeError),
    (2.0, TypeError),
    (np.float64(4.0), TypeError),
    (True, TypeError),
    (False, TypeError),
    (np.True_, TypeError),
    ("4", TypeError),
    ([2], TypeError),
]


@pytest.mark.parametrize("value, exception", BAD_THREADS,
                         ids=["%r" % (c[0],) for c in BAD_THREADS])
@pytest.mark.parametrize("call", sorted(CALLS))
def test_thread_counts_that_are_not_integers_from_0_to_1024_are_refused(call, value, exception):
    with pytest.raises(exception) as info:
        CALLS[call](value)
    assert type(info.value) is exception
    text = str(info.value)
    assert text.startswith("threads must be an integer from 0 to 1024 (0: the call chooses), got ")
    # One line that names the value (or its type), never the arguments.
    assert "\n" not in text and len(text) < 120, text
    got = text.rsplit(", got ", 1)[1]
    if isinstance(value, (bool, np.bool_)) or exception is TypeError:
        assert got == type(value).__name__
    elif int(value).bit_length() <= 64:
        assert got == str(int(value))
    else:
        assert got == "an integer of %d bits" % int(value).bit_length()


def test_a_refused_thread_count_of_loglik_many_does_not_list_its_vectors():
    with pytest.raises(ValueError) as info:
        pflik.loglik_many([V] * 500, threads=2 ** 63)
    assert str(info.value) == ("threads must be an integer from 0 to 1024 (0: the call "
                               "chooses), got 9223372036854775808")


@pytest.mark.parametrize("threads", [-1, 1025, 2 ** 31])
def test_the_compiled_part_bounds_the_thread_count_as_well(threads):
    # The private functions, called past the Python layer's check, refuse
    # the same counts with the same words (not by clamping them).
    with pytest.raises(ValueError, match=r"^threads must be an integer from 0 to 1024 .*got %d$"
                       % threads):
        pflik._core.loglik(V, threads, "auto", "index", None)
    with pytest.raises(ValueError, match=r"^threads must be an integer from 0 to 1024 "):
        pflik._core.loglik_many([V], threads, "auto", "index", None)


@pytest.mark.parametrize("call", ["loglik", "diagnose"])
def test_none_is_no_thread_count_for_one_vector(call):
    with pytest.raises(TypeError, match="^threads must be an integer"):
        CALLS[call](None)


def same_result(a, b):
    """Equal bits in every array of two results of one of CALLS."""
    if isinstance(a, pflik.Diagnostics):
        return a.n_particles == b.n_particles and all(same_bits(x, y) for x, y in zip(a[:4], b[:4]))
    if isinstance(a, list):
        return len(a) == len(b) and all(same_bits(x, y) for x, y in zip(a, b))
    return same_bits(a, b)


@pytest.mark.parametrize("threads", [np.int64(2), np.uint8(3), 1024, np.int16(1024)])
@pytest.mark.parametrize("call", sorted(CALLS))
def test_any_integer_type_is_a_thread_count(call, threads):
    assert same_result(CALLS[call](threads), CALLS[call](1))


def test_usable_cores_is_the_affinity_of_the_process():
    if not hasattr(os, "sched_getaffinity"):
        assert pflik.usable_cores() >= 1
        return
    assert pflik.usable_cores() == len(os.sched_getaffinity(0))


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs sched_setaffinity")
def test_usable_cores_follows_a_changed_affinity():
    # A subprocess narrows its affinity to 1, 2, ... cores in turn: the
    # library must read the mask at each call, not the machine's size.
    script = textwrap.dedent("""
        import os, pflik
        cores = sorted(os.sched_getaffinity(0))
        for k in sorted({1, min(2, len(cores)), len(cores)}):
            os.sched_setaffinity(0, cores[:k])
            print(k, pflik.usable_cores())
            os.sched_setaffinity(0, cores)
    """)
    p = run_child(script, timeout=60)
    assert p.returncode == 0, p.stderr
    pairs = [tuple(map(int, line.split())) for line in p.stdout.splitlines()]
    assert pairs and all(want == got for want, got in pairs), pairs


# (call, threads): loglik_many's pool is capped by its six vectors, the
# filter's by its chunks of particles, far more than three here.
POOLS = [("loglik", 0), ("diagnose", 0), ("loglik_many", 0), ("loglik_many", None),
         ("loglik", 1), ("loglik_many", 1), ("loglik", 2)]


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs sched_setaffinity")
@pytest.mark.parametrize("call, threads", POOLS, ids=["%s-%s" % c for c in POOLS])
def test_zero_threads_runs_on_every_usable_core(call, threads):
    # Restricted to (at most) three cores, a call runs `threads` threads,
    # with threads=0 (and loglik_many's default) standing for the cores:
    # on the main thread, which only watches for Ctrl-C while a call this
    # long runs, the call's first thread and threads - 1 helpers. The
    # process's thread count while the call runs, sampled from /proc,
    # rises by that many.
    script = textwrap.dedent("""
        import os, threading, numpy as np, pflik
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:3])
        v = np.array([1, 200000, 1, 0, 0, 100, 0, 0.5, 1, 0, 1], dtype=float)
        calls = {
            "loglik": lambda: pflik.loglik(v, threads=THREADS),
            "diagnose": lambda: pflik.diagnose(v, threads=THREADS),
            "loglik_many": lambda: pflik.loglik_many([v] * 6, threads=THREADS),
        }
        done = threading.Event()
        counts = []
        def sample():
            while not done.is_set():
                counts.append(len(os.listdir("/proc/self/task")))
                done.wait(0.005)
        sampler = threading.Thread(target=sample)
        sampler.start()
        done.wait(0.05)
        before = len(os.listdir("/proc/self/task"))
        calls["CALL"]()
        done.set()
        sampler.join()
        print(len(os.sched_getaffinity(0)), max(counts) - before)
    """).replace("THREADS", repr(threads)).replace("CALL", call)
    p = run_child(script, timeout=120)
    assert p.returncode == 0, p.stderr
    cores, helpers = map(int, p.stdout.split())
    if cores < 2 and threads in (0, None):
        pytest.skip("one usable core: threads=0 and threads=1 look alike")
    if call != "loglik_many" and threads == 0:
        # The filter's own choice leaves out the cores other work keeps
        # busy at the call: never more than the usable cores, all of them
        # on an idle machine.
        assert 1 <= helpers <= cores
    else:
        assert helpers == (cores if threads in (0, None) else min(threads, cores))

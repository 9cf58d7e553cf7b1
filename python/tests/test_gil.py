"""The GIL is released while the filter runs: another Python thread runs
(and filters) during a long call, with the seeded stream or supplied
uniforms."""

import threading
import time

import pytest

import pflik
from conftest import model_vector, same_bits

# About a second on one core of a current machine; longer is only safer.
LONG = model_vector(6, 10, 4, 100, 40000)
SHORT = model_vector(1, 1, 1, 5, 50)
# One state, so that its stream (4 million uniforms) stays small.
LONG_ONE_STATE = model_vector(1, 10, 4, 100, 40000)


def _calls(name):
    """The long call of `name` (returning its loglik, made ready to start
    at once), its vector, and a short call of the same kind."""
    if name == "loglik with uniforms":
        u = pflik.stream(LONG_ONE_STATE)
        short_u = pflik.stream(SHORT)
        return (lambda: pflik.loglik(LONG_ONE_STATE, uniforms=u), LONG_ONE_STATE,
                lambda: pflik.loglik(SHORT, uniforms=short_u))
    long_call = {
        "loglik": lambda: pflik.loglik(LONG),
        "diagnose": lambda: pflik.diagnose(LONG).loglik,
        "loglik_many": lambda: pflik.loglik_many([LONG], threads=1)[0],
    }[name]
    return long_call, LONG, lambda: pflik.loglik(SHORT)


@pytest.mark.parametrize("call", ["diagnose", "loglik", "loglik with uniforms", "loglik_many"])
def test_another_thread_filters_while_a_long_call_runs(call):
    # The long call runs in a helper thread. Once it is about to enter the
    # filter, this thread sleeps briefly and then does several short calls.
    # Holding the GIL, the long call would keep this thread from even
    # waking up until it returned; released, the short calls all finish
    # inside the long call's interval.
    long_call, long_vector, short_call = _calls(call)
    started = threading.Event()
    times = {}

    def run_long():
        started.set()
        times["long_start"] = time.perf_counter()
        times["result"] = long_call()
        times["long_end"] = time.perf_counter()

    helper = threading.Thread(target=run_long)
    helper.start()
    assert started.wait(30)
    time.sleep(0.1)
    short_start = time.perf_counter()
    short_results = [short_call() for _ in range(5)]
    short_end = time.perf_counter()
    helper.join(300)
    assert not helper.is_alive()

    assert times["long_start"] < short_start < short_end < times["long_end"], times
    assert all(same_bits(r, pflik.loglik(SHORT)) for r in short_results)
    assert same_bits(times["result"], pflik.loglik(long_vector))


def test_threads_calling_at_once_get_the_bits_of_one_call():
    vectors = [model_vector(2, 2, 2, 30, 2000, seed=s) for s in range(8)]
    want = [pflik.loglik(v) for v in vectors]
    got = [None] * len(vectors)
    barrier = threading.Barrier(len(vectors))

    def work(i):
        barrier.wait(30)
        got[i] = pflik.loglik(vectors[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(vectors))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert all(same_bits(g, w) for g, w in zip(got, want))

"""The GIL is released while the filter runs: another Python thread runs
(and filters) during a long call."""

import threading
import time

import pytest

import pflik
from conftest import model_vector, same_bits

# About a second on one core of a current machine; longer is only safer.
LONG = model_vector(6, 10, 4, 100, 40000)
SHORT = model_vector(1, 1, 1, 5, 50)

CALLS = {
    "loglik": lambda: pflik.loglik(LONG),
    "diagnose": lambda: pflik.diagnose(LONG).loglik,
    "loglik_many": lambda: pflik.loglik_many([LONG], threads=1),
}


@pytest.mark.parametrize("call", sorted(CALLS))
def test_another_thread_filters_while_a_long_call_runs(call):
    # The long call runs in a helper thread. Once it is about to enter the
    # filter, this thread sleeps briefly and then does several short calls.
    # Holding the GIL, the long call would keep this thread from even
    # waking up until it returned; released, the short calls all finish
    # inside the long call's interval.
    started = threading.Event()
    times = {}

    def long_call():
        started.set()
        times["long_start"] = time.perf_counter()
        times["result"] = CALLS[call]()
        times["long_end"] = time.perf_counter()

    helper = threading.Thread(target=long_call)
    helper.start()
    assert started.wait(30)
    time.sleep(0.1)
    short_start = time.perf_counter()
    short_results = [pflik.loglik(SHORT) for _ in range(5)]
    short_end = time.perf_counter()
    helper.join(300)
    assert not helper.is_alive()

    assert times["long_start"] < short_start < short_end < times["long_end"], times
    assert all(same_bits(r, short_results[0]) for r in short_results)
    result = times["result"][0] if call == "loglik_many" else times["result"]
    assert same_bits(result, pflik.loglik(LONG))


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

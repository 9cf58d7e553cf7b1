"""Ctrl-C stops a long call: a child interpreter starts a call of about five
seconds (three for a stream, so that it stays within memory), gets SIGINT
one second in, and must raise KeyboardInterrupt soon
after, with every thread the call started gone and later calls unchanged.
A handler that does not raise lets the call run to its end."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import pflik
from conftest import PROC_STATUS, child_argv, child_env, model_vector

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="sends SIGINT to a child process, counts its threads in /proc")

# The child: loads the inputs, checks a small call, says "ready" and runs
# the long call; reports how it ended as one line of JSON. The thread
# count is the kernel's (/proc/self/status), which sees the filter's
# threads as well as Python's.
CHILD = PROC_STATUS + r"""
import json, signal, sys, time
import numpy as np
import pflik

call, inputs, handler = sys.argv[1], sys.argv[2], sys.argv[3]
if handler == "default":
    signal.signal(signal.SIGINT, signal.default_int_handler)
else:
    caught = []
    signal.signal(signal.SIGINT, lambda signum, frame: caught.append(time.monotonic()))
data = np.load(inputs)
small, long_vector = data["small"], data["long"]
want = pflik.loglik(small)
calls = {
    "loglik": lambda: pflik.loglik(long_vector),
    "diagnose": lambda: pflik.diagnose(long_vector),
    "loglik_many": lambda: pflik.loglik_many(data["many"], threads=2),
    "loglik_many_long": lambda: pflik.loglik_many([long_vector] * 2, threads=2),
    "stream": lambda: pflik.stream(long_vector),
}
before = proc_status("Threads")
print("ready", flush=True)
start = time.monotonic()
try:
    result = calls[call]()
    outcome = "returned"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
end = time.monotonic()
after = proc_status("Threads")
again = pflik.loglik(small)
report = {
    "outcome": outcome, "start": start, "end": end, "handled": caught if handler != "default" else [],
    "threads_before": before, "threads_after": after,
    "same_after": bool(np.array_equal(again.view(np.uint64), want.view(np.uint64))),
}
if outcome == "returned":
    report["same_result"] = bool(np.array_equal(result.view(np.uint64),
                                                calls[call]().view(np.uint64)))
print(json.dumps(report))
"""

# Seconds the long call would take (a stream holds its values: 3 s of them
# are a few gigabytes, of which the pages written before the signal are
# touched), and when the signal comes.
NOMINAL = 5.0
STREAM_NOMINAL = 3.0
SIGNAL_AT = 1.0
# The measured figure is printed; the bound is generous for a loaded
# machine (a call stops within a period's work, milliseconds here, after
# the main thread's next look at the signals, every 20 milliseconds).
BOUND = 1.0

SMALL = model_vector(1, 1, 1, 5, 50)


def _seconds(f) -> float:
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def _scaled(n_periods: int) -> np.ndarray:
    """A vector of n_periods periods of 40000 particles, about ten
    milliseconds a period."""
    return model_vector(6, 10, 4, n_periods, 40000)


def _stream_vector(nominal: float) -> np.ndarray:
    """A vector (one state, no observations) whose stream takes about
    `nominal` seconds to draw here, timed on 2^24 values of 1000 particles;
    the test is skipped when its stream would not fit in half the memory
    available."""
    def vector(length):
        return model_vector(1, 0, 0, max(1, length // 1001), 1000)

    trial = vector(1 << 24)
    per_value = _seconds(lambda: pflik.stream(trial)) / len(pflik.stream(trial))
    length = int(nominal / per_value)
    available = os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    if 8 * length > available // 2:
        pytest.skip("a stream of %.1f s would not fit in half the available memory" % nominal)
    return vector(length)


def _inputs(call: str, folder: Path, nominal: float) -> Path:
    """Inputs whose long call takes about `nominal` seconds on this machine
    (timed on 10 periods here, so the child needs no calibration)."""
    if call == "stream":
        path = folder / "inputs.npz"
        np.savez(path, small=SMALL, long=_stream_vector(nominal), many=np.zeros((1, 0)))
        return path
    trial = 10
    run = {
        "loglik": lambda v: pflik.loglik(v),
        "diagnose": lambda v: pflik.diagnose(v),
        "loglik_many": lambda v: pflik.loglik(v),
        "loglik_many_long": lambda v: pflik.loglik(v),
    }[call]
    per_period = _seconds(lambda: run(_scaled(trial))) / trial
    if call == "loglik_many":
        # Hundreds of vectors of about 20 ms each on two threads, so the
        # vectors not yet started must be skipped for the call to stop.
        periods = max(1, int(0.02 / per_period))
        count = max(4, int(2 * nominal / (periods * per_period)))
        many = np.column_stack([_scaled(periods)] * count)
        long_vector = SMALL
    else:
        many = np.zeros((1, 0))
        long_vector = _scaled(max(trial, int(nominal / per_period)))
    path = folder / "inputs.npz"
    np.savez(path, small=SMALL, long=long_vector, many=many)
    return path


def _run_child(call: str, handler: str, folder: Path, nominal: float = NOMINAL):
    """Starts the child, sends SIGINT SIGNAL_AT seconds after it is ready;
    returns its report and the time of the signal (time.monotonic, the
    clock the child reads too)."""
    inputs = _inputs(call, folder, nominal)
    child = subprocess.Popen(child_argv(CHILD, call, inputs, handler), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_env())
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()
        time.sleep(SIGNAL_AT)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    return json.loads(out.splitlines()[-1]), sent


# loglik_many: hundreds of short vectors (those not started are skipped),
# and two long ones on two threads (each stops within a period). stream: a
# stream of a few hundred million values (it stops within 2^20 values).
@pytest.mark.parametrize("call", ["loglik", "diagnose", "loglik_many", "loglik_many_long",
                                  "stream"])
def test_ctrl_c_stops_a_long_call_and_raises_keyboard_interrupt(call, tmp_path):
    nominal = STREAM_NOMINAL if call == "stream" else NOMINAL
    report, sent = _run_child(call, "default", tmp_path, nominal)
    latency = report["end"] - sent
    print("%s: KeyboardInterrupt %.3f s after SIGINT (call ran %.3f s of about %.1f s)"
          % (call, latency, report["end"] - report["start"], nominal))
    assert report["outcome"] == "KeyboardInterrupt", report
    assert latency < BOUND, report
    assert report["threads_after"] == report["threads_before"], report
    assert report["same_after"], report


def test_a_handler_that_does_not_raise_lets_the_call_finish(tmp_path):
    # A call of about 4 seconds: the handler runs during it, soon after
    # the signal (the main thread runs handlers while it waits; a call
    # that did not watch would run it only after returning), and the call
    # goes on to its end and gives the bits of a call that got no signal.
    report, sent = _run_child("loglik", "records", tmp_path, nominal=4.0)
    assert report["outcome"] == "returned", report
    assert len(report["handled"]) == 1, report
    handled = report["handled"][0]
    print("handler ran %.3f s after SIGINT, %.3f s before the call returned"
          % (handled - sent, report["end"] - handled))
    assert handled - sent < BOUND, report
    assert sent < handled < report["end"], report
    assert report["same_result"], report
    assert report["threads_after"] == report["threads_before"], report
    assert report["same_after"], report

"""Calls whose results cannot fit raise pflik.Error("pflik:outOfMemory"),
never NumPy's MemoryError: under a lowered address-space limit, in a child
interpreter (prlimit --as), a six-element vector that asks for 2^31 - 1
periods is refused by the check against the memory before anything is
allocated, and results that pass the check but that the allocator still
refuses (the limit minus what the interpreter already holds) are turned
into the same error, naming their bytes."""

from __future__ import annotations

import json
import shutil
import sys

import pytest

from conftest import PROC_STATUS, run_child

# 4 GB: room for the interpreter and NumPy (under 0.1 GB with one OpenBLAS
# thread; several hundred megabytes with one per core), far less than the
# 16 GiB of results asked for below.
LIMIT = 4_000_000_000

pytestmark = pytest.mark.skipif(shutil.which("prlimit") is None or sys.platform != "linux",
                                reason="needs prlimit (util-linux) and /proc")

# The child runs one case and reports, as one line of JSON, what it raised.
# The periods of the "alloc" cases make results of the memory this process
# may use minus half of what it already maps: within the check, beyond what
# the allocator can give. The 6-element vectors have one particle and no
# states, so their filter needs a few hundred bytes of storage.
CHILD = PROC_STATUS + r"""
import json, os, resource, signal, sys
import numpy as np
import pflik

def usable():
    limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    return physical if limit == resource.RLIM_INFINITY else min(limit, physical)

def periods_for(bytes_per_period):
    return int((usable() - proc_status("VmSize") * 1024 // 2) // bytes_per_period)

def header(n_periods):
    return np.array([1.0, 1, 0, 0, 0, n_periods])

HUGE = header(2**31 - 1)
SMALL = np.array([1.0, 10, 0, 0, 0, 3])
expected = {}

# If an allocation meant to fail succeeded, the filter that follows would
# run for a while: an alarm ends it instead (the call watches for signals)
# with this error, reported as what the case raised.
def too_long(signum, frame):
    raise TimeoutError("the results were allocated and the filter ran")

signal.signal(signal.SIGALRM, too_long)

def run(case):
    if case == "loglik":
        pflik.loglik(HUGE)
    elif case == "diagnose":
        pflik.diagnose(HUGE)
    elif case == "loglik_many":
        pflik.loglik_many([SMALL, HUGE, SMALL], threads=1)
    elif case == "loglik_many_together":
        # Each vector's results fit alone (a third of the memory); all
        # three do not.
        t = usable() // 3 // 8 + 1
        pflik.loglik_many([header(t)] * 3, threads=1)
    elif case == "stream":
        # 1.5 times the memory in uniforms (with no states, one a period).
        pflik.stream(header(int(1.5 * usable() / 8)))
    elif case == "loglik_alloc":
        t = periods_for(8)
        expected["bytes"] = 8 * t
        signal.alarm(30)
        pflik.loglik(header(t))
    elif case == "diagnose_alloc":
        t = periods_for(24)
        expected["bytes"] = 24 * t
        signal.alarm(30)
        pflik.diagnose(header(t))
    elif case == "loglik_many_alloc":
        t = periods_for(8)
        expected["bytes"] = 8 * t
        pflik.loglik_many([SMALL, header(t)], threads=1)
    elif case == "stream_alloc":
        t = periods_for(8)
        expected["bytes"] = 8 * t
        pflik.stream(header(t))
    else:
        raise ValueError(case)

try:
    run(sys.argv[1])
    report = {"raised": None}
except pflik.Error as e:
    report = {"raised": "pflik.Error", "identifier": e.identifier, "message": str(e),
              "index": e.index}
except BaseException as e:
    report = {"raised": type(e).__name__, "message": str(e)}
report.update(expected)
report["usable"] = usable()
print(json.dumps(report))
"""


def _run_child(case: str) -> dict:
    p = run_child(CHILD, case, prefix=["prlimit", "--as=%d" % LIMIT], timeout=300)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout.splitlines()[-1])


# case -> (index, text the message holds): the check names the bytes of the
# results (8 per period; with diagnostics 24 here, as n_vars = 0).
REFUSED = {
    "loglik": (None, "%d bytes of results" % (8 * (2**31 - 1))),
    "diagnose": (None, "%d bytes of results with diagnostics" % (24 * (2**31 - 1))),
    "loglik_many": (1, "vectors[1]: "),
    "loglik_many_together": (2, "vectors[2]: "),
    "stream": (None, "bytes of memory this process may use"),
}


@pytest.mark.parametrize("case", sorted(REFUSED))
def test_results_beyond_the_memory_are_refused_before_they_are_allocated(case):
    index, text = REFUSED[case]
    report = _run_child(case)
    assert report["raised"] == "pflik.Error", report
    assert report["identifier"] == "pflik:outOfMemory", report
    assert report["index"] == index, report
    assert text in report["message"], report
    # The message gives the limit it was held against.
    assert str(report["usable"]) in report["message"], report


ALLOCATIONS = {"loglik_alloc": None, "diagnose_alloc": None, "loglik_many_alloc": 1,
               "stream_alloc": None}


@pytest.mark.parametrize("case", sorted(ALLOCATIONS))
def test_results_the_allocator_refuses_raise_out_of_memory(case):
    report = _run_child(case)
    assert report["raised"] == "pflik.Error", report
    assert report["identifier"] == "pflik:outOfMemory", report
    assert report["index"] == ALLOCATIONS[case], report
    assert "the %d bytes of " % report["bytes"] in report["message"], report
    assert "could not be allocated" in report["message"], report

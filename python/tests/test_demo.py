"""examples/demo.py prints the Octave demo's table for its own model."""

import runpy
import subprocess
from types import SimpleNamespace
import sys

import numpy as np

import pflik
from conftest import ROOT


def load_demo():
    """The demo's functions, without running its main()."""
    return SimpleNamespace(**runpy.run_path(str(ROOT / "examples" / "demo.py")))


def test_demo_prints_every_period_and_the_sum():
    demo = load_demo()
    m = demo.demo_model()
    m["observations"] = demo.simulate(m, demo.N_PERIODS, np.random.default_rng(7))
    ll = pflik.loglik(pflik.pack(m))

    p = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py")],
                       capture_output=True, text=True, timeout=120)
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0] == ("pflik demo: 2 states, 1 quadratic value, 2 series, 50 periods, "
                        "1000 particles")
    header = lines.index("period        y(1)        y(2)     loglik(t)   running sum")
    rows = [line.split() for line in lines[header + 1:header + 1 + demo.N_PERIODS]]
    assert [int(r[0]) for r in rows] == list(range(1, demo.N_PERIODS + 1))
    assert np.allclose([float(r[1]) for r in rows], m["observations"][:, 0], atol=5e-5)
    assert np.allclose([float(r[3]) for r in rows], ll, atol=5e-7)
    assert np.allclose([float(r[4]) for r in rows], np.cumsum(ll), atol=5e-6)
    totals = {line.split(":")[0].strip(): float(line.split(":")[1]) for line in lines
              if line.startswith(("log-likelihood", "without", "same call"))}
    assert abs(totals["log-likelihood (sum over 50 periods)"] - ll.sum()) < 1e-9
    assert totals["same call again (bit-identical)"] == totals["log-likelihood (sum over 50 periods)"]
    assert totals["without the quadratic block"] < totals["log-likelihood (sum over 50 periods)"] - 1

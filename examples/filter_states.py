#!/usr/bin/env python3
"""Filtered states of the demo model, drawn over the simulated truth.

What it teaches: pflik.diagnose returns, beside the log-likelihood, what
the particle filter knows about the hidden path. For each period t it
gives the filtered mean and standard deviation of every row of the
particle, (c_t, x_t) given y_1..y_t (the quadratic block c_t first, then
the states), and the effective sample size 1 / sum_j w_j^2 of the weights
before resampling.

The script simulates the model of demo.py (demo_model.py, data seed 7),
filters it with

    d = pflik.diagnose(pflik.pack(m))

and draws, for c_t and each state x_t(i), the band d.mean +- 2 d.std over
the simulated truth, with d.ess in a panel below. It prints how often the
truth falls inside the band and the periods where the ESS is smallest.

A period whose ESS falls to a handful of particles is one the bootstrap
filter hardly explains: an observation far out in the tails of what the
particles predict, so that a few of them carry all the weight. Their
spread is then far smaller than the true filtered spread, the band
collapses and misses the truth, and the period's log-likelihood
contribution is the noisiest of all. Period 63 of these data is such a
period (ESS 1 of 2000): in the default run (100 periods, 2000 particles)
the filtered mean of x_t(1) then stays on the wrong side of zero for
several periods, and the truth falls inside the band in only 84-90 % of
the periods; with 20000
particles (--particles 20000) in 95-98 %, about what a band of +- 2
standard deviations should give (the filtered distributions are not
normal, so only roughly).

Writes filter_states.png (and filter_states.json, the numbers printed).

    PYTHONPATH=build/python /usr/bin/python3 examples/filter_states.py [--quick] [--outdir DIR]

--quick: the demo's 50 periods with 5000 particles (the tests);
--periods and --particles override either run's sizes.
"""

import argparse
import json
import os
import sys

import numpy as np

import matplotlib
matplotlib.use("Agg")                      # no display needed
import matplotlib.pyplot as plt  # noqa: E402

import pflik  # noqa: E402

from demo_model import DATA_SEED, N_PERIODS, demo_model, simulate_path  # noqa: E402

ROW_LABELS = ("$c_t$ (quadratic)", "$x_t(1)$", "$x_t(2)$")
ROW_NAMES = ("c", "x(1)", "x(2)")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="50 periods and 5000 particles (instead of 100 and 2000)")
    parser.add_argument("--outdir", default=".", help="folder for the PNG (default: .)")
    parser.add_argument("--periods", type=int, help="number of periods to simulate")
    parser.add_argument("--particles", type=int, help="number of particles")
    args = parser.parse_args(argv)
    n_periods, n_particles = (N_PERIODS, 5000) if args.quick else (100, 2000)
    n_periods = args.periods or n_periods
    n_particles = args.particles or n_particles

    # --- simulate and filter ------------------------------------------------------
    m = demo_model()
    truth = simulate_path(m, n_periods, np.random.default_rng(DATA_SEED))
    m["observations"] = truth.y
    m["n_particles"] = n_particles
    d = pflik.diagnose(pflik.pack(m))

    actual = truth.particle_rows()          # (n_periods, 3), the columns of d.mean
    lo = d.mean - 2 * d.std
    hi = d.mean + 2 * d.std
    inside = (actual >= lo) & (actual <= hi)
    coverage = inside.mean(axis=0)
    lowest = np.argsort(d.ess)[:3]          # periods (0-based) with the smallest ESS

    print("filter_states: %d periods, %d particles, log-likelihood %.4f"
          % (n_periods, d.n_particles, d.loglik.sum()))
    print("effective sample size: mean %.0f of %d; smallest %s in periods %s"
          % (d.ess.mean(), d.n_particles, ", ".join("%.1f" % d.ess[t] for t in lowest),
             ", ".join("%d" % (t + 1) for t in lowest)))
    for r, name in enumerate(ROW_NAMES):
        print("  %-5s truth inside mean +- 2 std in %3.0f %% of the periods"
              % (name, 100 * coverage[r]))

    # --- draw -----------------------------------------------------------------------
    t = np.arange(1, n_periods + 1)
    fig, axes = plt.subplots(len(ROW_LABELS) + 1, 1, figsize=(9, 10), sharex=True,
                             layout="constrained",
                             gridspec_kw=dict(height_ratios=[1, 1, 1, 0.9]))
    for r, ax in enumerate(axes[:-1]):
        ax.fill_between(t, lo[:, r], hi[:, r], color=(0.78, 0.85, 1.0), lw=0,
                        label="filtered mean $\\pm$ 2 std")
        ax.plot(t, d.mean[:, r], "b-", lw=1.5, label="filtered mean given $y_1 \\ldots y_t$")
        ax.plot(t, actual[:, r], "k.-", ms=5, lw=0.8, label="simulated truth")
        bottom = min(lo[:, r].min(), actual[:, r].min())
        top = max(hi[:, r].max(), actual[:, r].max())
        # Room above the curves for the legend.
        ax.set_ylim(bottom - 0.05 * (top - bottom), top + 0.3 * (top - bottom))
        ax.set_ylabel(ROW_LABELS[r])
        ax.set_title("truth inside the band in %.0f %% of the periods" % (100 * coverage[r]),
                     loc="right", fontsize=9)
        ax.grid(alpha=0.4)
    fig.suptitle("Demo model: filtered mean $\\pm$ 2 std of $(c_t, x_t)$ given $y_1 \\ldots y_t$"
                 " (%d periods, %d particles, log-likelihood %.2f)"
                 % (n_periods, d.n_particles, d.loglik.sum()), fontsize=11)
    axes[0].legend(loc="upper center", fontsize=8, ncol=3)
    ax = axes[-1]
    ax.plot(t, d.ess, "r.-", ms=5, lw=1, label="ESS")
    ax.axhline(d.n_particles, color="k", ls="--", lw=1, label="number of particles")
    for k in lowest[:1]:
        ax.annotate("period %d: ESS %.1f" % (k + 1, d.ess[k]), (t[k], d.ess[k]),
                    xytext=(20, 45), textcoords="offset points", fontsize=8,
                    arrowprops=dict(arrowstyle="->", lw=0.8))
    ax.set_ylim(0, 1.25 * d.n_particles)
    ax.set_xlim(0.5, n_periods + 0.5)
    ax.set_xlabel("period t")
    ax.set_ylabel("ESS")
    ax.set_title("Effective sample size $1 / \\sum_j w_j^2$ before resampling", fontsize=10)
    ax.legend(loc="upper right", fontsize=8, ncol=2)
    ax.grid(alpha=0.4)

    os.makedirs(args.outdir, exist_ok=True)
    png = os.path.join(args.outdir, "filter_states.png")
    fig.savefig(png, dpi=100)
    plt.close(fig)
    with open(os.path.join(args.outdir, "filter_states.json"), "w") as f:
        json.dump(dict(n_periods=n_periods, n_particles=int(d.n_particles),
                       loglik=float(d.loglik.sum()), rows=list(ROW_NAMES),
                       coverage=coverage.tolist(), ess_mean=float(d.ess.mean()),
                       ess_min=float(d.ess.min()), ess_min_period=int(lowest[0] + 1)),
                  f, indent=1)
    print("wrote %s" % png)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Particle marginal Metropolis-Hastings for two parameters of the demo model.

What it teaches: how to put pflik's log-likelihood estimate inside a
Bayesian sampler, and how to choose its number of particles.

The script simulates 100 periods of the model of demo.py (demo_model.py,
data seed 14, see below) and samples the posterior of

    rho_1   = trans_matrix[0, 0]    persistence of the first state  (0.8)
    sigma_1 = shock_loading[0, 0]   scale of its innovations        (0.3)

(simulated values in brackets; the other parameters are held at their
simulated values) by particle marginal Metropolis-Hastings (Andrieu,
Doucet and Holenstein, JRSS B 2010): random-walk Metropolis-Hastings in
which the likelihood is replaced by the particle filter's unbiased
estimate exp(sum(pflik.loglik(v))), with a fresh filter seed at every
proposal. The estimate at the current point is kept, never recomputed;
the chain then has the exact posterior as its stationary distribution,
whatever the number of particles. The number of particles decides how
well it mixes: a noisy estimate that came out high holds the chain at
its point for many iterations.

Steps:
  1. The number of particles N (pmmh.choose_particles): the variance of
     the summed log-likelihood across seeds at the starting point (0.5,
     0.5) is measured with loglik_many (all seeds of a level at once, over
     all cores) at N = 250, 500, 1000, ... until it is at most 1; N is
     interpolated between the last two levels (log variance linear in
     log N, as for a variance c / N) and its variance verified with fresh
     seeds, N raised until the verification passes. A variance near 1
     balances the cost of a call against the chain's mixing (Doucet, Pitt,
     Deligiannidis and Kohn, Biometrika 2015).
  2. The chains (pmmh.run): four chains (--chains) from the starting
     point, run in lockstep, so that each iteration filters the chains'
     proposals with one loglik_many call, spread over the cores one vector
     per thread (bit-identical to pflik.loglik of each). A sampler is
     sequential within a chain; running chains side by side is the way to
     use the cores, and the spread between them (R-hat) shows whether they
     agree.
     Random walk on (rho_1, log sigma_1), a flat prior on rho_1 in (-1, 1)
     (stationarity of the first state) and on log sigma_1 in (log 0.01,
     log 10). During the burn-in (the first fifth) the steps are fixed;
     after it the proposal's covariance becomes 2.38^2 / 2 times that of
     the second half of the burn-in draws of all chains (Roberts and
     Rosenthal, Statistical Science 2001) and stays fixed. A progress line
     every tenth of the run.
  3. Results: posterior means and 90 % intervals (5 % and 95 % quantiles)
     of the draws after the burn-in, all chains pooled; split R-hat; the
     variance of the log-likelihood at the posterior mean with the chosen
     N. The rule of step 1 matters where the chain spends its time: when
     the variance there is far above the one at the start, choose N
     there and run again.

Why data seed 14 and not the demo's 7: in the demo's data, period 63 is
one the filter hardly explains near the true parameters (see
filter_states.py), and the variance of the log-likelihood there is about
75 at 1000 particles against 1.5 at the starting point: an N chosen at the
start would leave the chain stuck for long stretches near the truth.

Writes estimate_trace.png, estimate_posterior.png and estimate.json (the
numbers printed). The run is reproducible: the data, the proposals and the
filter's seeds all come from fixed seeds, and every thread count gives the
same bits.

    PYTHONPATH=build/python /usr/bin/python3 examples/estimate.py [--quick] [--outdir DIR]

--quick: 1000 iterations and 20 seeds per variance instead of 6000 and 40
(the tests).
"""

import argparse
import json
import math
import os
import sys

import numpy as np

import matplotlib
matplotlib.use("Agg")                      # no display needed
import matplotlib.pyplot as plt  # noqa: E402

import pflik  # noqa: E402

import pmmh  # noqa: E402
from demo_model import demo_model, simulate_path, true_value, with_parameters  # noqa: E402

N_PERIODS = 100
DATA_SEED = 14
NAMES = ("rho_1", "sigma_1")
LABELS = ("$\\rho_1$ = trans_matrix[0, 0]", "$\\sigma_1$ = shock_loading[0, 0]")
START = np.array([0.5, 0.5])
PROPOSAL_SEED = 2015        # the chains' proposals and uniforms
FILTER_SEED = 100001        # first filter seed of the chains; one more per proposal
TRUTH_COLOUR = (0.0, 0.6, 0.0)


def packed(m, theta, n_particles: int, seed: int) -> np.ndarray:
    """The packed vector of the model at theta = (rho_1, sigma_1)."""
    return pflik.pack(with_parameters(m, rho_1=theta[0], sigma_1=theta[1]),
                      n_particles=n_particles, seed=seed)


def summed(vectors) -> np.ndarray:
    """The log-likelihood of every vector, the vectors spread over all cores."""
    return np.array([ll.sum() for ll in pflik.loglik_many(vectors)])


def seed_variance(m, theta, n_particles: int, seeds) -> float:
    """The variance across filter seeds of the log-likelihood at theta."""
    return float(summed([packed(m, theta, n_particles, s) for s in seeds]).var(ddof=1))


def choose_particles(m, theta, n_seeds: int) -> dict:
    """Step 1: pmmh.choose_particles at theta, the variance of the summed
    log-likelihood across n_seeds filter seeds at most 1."""
    return pmmh.choose_particles(lambda n, seeds: seed_variance(m, theta, n, seeds), n_seeds)


def in_support(u: np.ndarray) -> np.ndarray:
    """Where the flat prior on (rho_1, log sigma_1) is positive (rows of u)."""
    return (np.abs(u[:, 0]) < 1) & (u[:, 1] > math.log(0.01)) & (u[:, 1] < math.log(10))


def to_theta(u: np.ndarray) -> np.ndarray:
    """(rho_1, log sigma_1) -> (rho_1, sigma_1), row by row."""
    return np.column_stack([u[..., 0], np.exp(u[..., 1])])


def from_theta(theta: np.ndarray) -> np.ndarray:
    """(rho_1, sigma_1) -> (rho_1, log sigma_1), row by row."""
    return np.column_stack([theta[:, 0], np.log(theta[:, 1])])


def run_chains(m, n_particles: int, iterations: int, burn_in: int, n_chains: int):
    """Step 2: n_chains PMMH chains in lockstep (pmmh.run), a fresh filter
    seed per proposal: FILTER_SEED + n_chains * stage + chain. Returns the
    draws (iterations, n_chains, 2) of theta, the log-likelihood estimates
    (iterations, n_chains) and the number of accepted proposals."""
    def loglik(thetas, chains, stage, _):
        seeds = FILTER_SEED + n_chains * stage + chains
        return summed([packed(m, theta, n_particles, int(s)) for theta, s in zip(thetas, seeds)])
    out = pmmh.run(loglik, [START[0], math.log(START[1])], iterations, n_chains,
                   np.random.default_rng(PROPOSAL_SEED), burn_in=burn_in,
                   step=np.diag([0.05, 0.1]), in_support=in_support, to_theta=to_theta,
                   from_theta=from_theta)
    return out["chain"], out["loglik"], out["accepted"]


def split_rhat(draws: np.ndarray) -> np.ndarray:
    """Split R-hat (Gelman et al., Bayesian Data Analysis, 3rd ed.) of
    draws (n, n_chains, n_params): about 1 when the chains agree."""
    n = draws.shape[0] // 2
    halves = np.concatenate([draws[:n], draws[n:2 * n]], axis=1)   # (n, 2 n_chains, p)
    within = halves.var(axis=0, ddof=1).mean(axis=0)
    between = n * halves.mean(axis=0).var(axis=0, ddof=1)
    return np.sqrt(((n - 1) / n * within + between / n) / within)


def draw_trace(outdir: str, chain, ll_chain, s: dict) -> str:
    """Every chain's draws of both parameters and its log-likelihood
    estimates against the iteration, the truth and the end of the burn-in
    marked (s: the summary of main); writes estimate_trace.png, returns its path."""
    truth, burn_in, iterations, n_chains = s["truth"], s["burn_in"], s["iterations"], s["chains"]
    n_particles, loglik_var, acceptance = s["n_particles"], s["loglik_var"], s["acceptance"]
    colours = plt.cm.tab10(np.arange(n_chains) % 10)
    it = np.arange(1, iterations + 1)
    fig, axes = plt.subplots(3, 1, figsize=(9, 8), sharex=True, layout="constrained")
    for r in range(2):
        ax = axes[r]
        for k in range(n_chains):
            ax.plot(it, chain[:, k, r], "-", color=colours[k], lw=0.7, alpha=0.8,
                    label="chain %d" % (k + 1))
        ax.axhline(truth[r], color=TRUTH_COLOUR, lw=2, label="true value %.2f" % truth[r])
        ax.axvline(burn_in, color="k", ls="--", lw=1, label="end of burn-in")
        low, high = chain[:, :, r].min(), chain[:, :, r].max()
        ax.set_ylim(low - 0.05 * (high - low), high + 0.35 * (high - low))   # room for the legend
        ax.set_ylabel(LABELS[r])
        ax.grid(alpha=0.4)
        ax.legend(loc="upper right", fontsize=8, ncol=n_chains + 2 if n_chains <= 4 else 4)
    for k in range(n_chains):
        axes[2].plot(it, ll_chain[:, k], "-", color=colours[k], lw=0.7)
    axes[2].axvline(burn_in, color="k", ls="--", lw=1)
    axes[2].set_ylabel("log-likelihood estimate\nat the current point")
    axes[2].set_xlabel("iteration")
    axes[2].set_xlim(1, iterations)
    axes[2].grid(alpha=0.4)
    fig.suptitle("PMMH trace: %d chains x %d iterations, N = %d particles (variance of the"
                 " log-likelihood %.2f at the start), acceptance %.2f"
                 % (n_chains, iterations, n_particles, loglik_var, acceptance), fontsize=10)
    trace_png = os.path.join(outdir, "estimate_trace.png")
    fig.savefig(trace_png, dpi=100)
    plt.close(fig)
    return trace_png


def draw_posterior(outdir: str, pooled, s: dict) -> str:
    """Histograms of both parameters' draws after the burn-in and their
    joint scatter, with the truth, the posterior mean and the 90 % interval
    (s: the summary of main); writes estimate_posterior.png, returns its path."""
    truth, post_mean, lower, upper = s["truth"], s["post_mean"], s["lower"], s["upper"]
    n_particles = s["n_particles"]
    fig, axes = plt.subplots(1, 3, figsize=(12, 4.2), layout="constrained")
    for r in range(2):
        ax = axes[r]
        density, edges, _ = ax.hist(pooled[:, r], bins=30, density=True, color=(0.7, 0.75, 0.95),
                                    edgecolor=(0.4, 0.45, 0.7), label="draws after burn-in")
        ax.axvline(truth[r], color=TRUTH_COLOUR, lw=2.5, label="true value")
        ax.axvline(post_mean[r], color="b", lw=1.5, label="posterior mean")
        ax.axvline(lower[r], color="r", ls="--", lw=1.5, label="90 % interval")
        ax.axvline(upper[r], color="r", ls="--", lw=1.5)
        ax.set_ylim(0, 1.45 * density.max())              # room for the legend
        ax.set_xlabel(LABELS[r])
        ax.set_ylabel("posterior density")
        ax.set_title("%s: mean %.3f, 90 %% [%.3f, %.3f]"
                     % (LABELS[r].split(" = ")[0], post_mean[r], lower[r], upper[r]), fontsize=10)
        ax.legend(loc="upper right", fontsize=7)
    ax = axes[2]
    ax.plot(pooled[:, 0], pooled[:, 1], ".", ms=2, alpha=0.3, color=(0.4, 0.45, 0.7),
            label="draws after burn-in")
    ax.plot(*truth, "*", color=TRUTH_COLOUR, ms=16, mec="k", label="true value")
    ax.plot(*post_mean, "o", color="b", ms=8, mec="w", label="posterior mean")
    ax.plot(*START, "s", color="k", ms=7, mfc="none", label="start")
    ax.set_xlabel(LABELS[0])
    ax.set_ylabel(LABELS[1])
    ax.set_title("joint posterior", fontsize=10)
    ax.legend(loc="upper right", fontsize=7)
    ax.grid(alpha=0.4)
    fig.suptitle("Posterior of the demo model's $\\rho_1$ and $\\sigma_1$ (%d periods, PMMH with"
                 " N = %d, %d draws)" % (N_PERIODS, n_particles, pooled.shape[0]), fontsize=11)
    posterior_png = os.path.join(outdir, "estimate_posterior.png")
    fig.savefig(posterior_png, dpi=100)
    plt.close(fig)
    return posterior_png


def parse(argv):
    """The command line's arguments."""
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="1000 iterations, 20 seeds per variance (instead of 6000 and 40)")
    parser.add_argument("--outdir", default=".", help="folder for the PNGs (default: .)")
    parser.add_argument("--chains", type=int, default=4, help="chains run side by side (4)")
    parser.add_argument("--iterations", type=int, help="iterations of every chain")
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse(argv)
    iterations, n_seeds = (1000, 20) if args.quick else (6000, 40)
    iterations = args.iterations or iterations
    burn_in = iterations // 5
    n_chains = max(1, args.chains)

    m = demo_model()
    m["observations"] = simulate_path(m, N_PERIODS, np.random.default_rng(DATA_SEED)).y
    truth = np.array([true_value(name) for name in NAMES])

    # --- 1. the number of particles ---------------------------------------------
    print("estimate: %d periods; variance of the log-likelihood across %d seeds at the start"
          " (%.2f, %.2f)" % (N_PERIODS, n_seeds, *START))
    choice = choose_particles(m, START, n_seeds)
    n_particles, levels, loglik_var = choice["n_particles"], choice["levels"], choice["variance"]
    print("  chosen N = %d; variance there %.2f (fresh seeds)%s"
          % (n_particles, loglik_var, "" if choice["reached"] else ", above the target"))

    # --- 2. the chains -------------------------------------------------------------
    print("PMMH: %d chains x %d iterations (burn-in %d), N = %d, %d cores"
          % (n_chains, iterations, burn_in, n_particles, pflik.usable_cores()))
    chain, ll_chain, accepted = run_chains(m, n_particles, iterations, burn_in, n_chains)

    # --- 3. results ------------------------------------------------------------------
    draws = chain[burn_in:]                              # (kept, n_chains, 2)
    pooled = draws.reshape(-1, 2)
    post_mean = pooled.mean(axis=0)
    lower, upper = np.quantile(pooled, [0.05, 0.95], axis=0)
    rhat = split_rhat(draws) if n_chains * draws.shape[0] >= 8 else np.full(2, np.nan)
    acceptance = accepted / (iterations * n_chains)
    var_at_mean = seed_variance(m, post_mean, n_particles, range(901, 901 + n_seeds))
    print("\n%-8s %6s %10s %18s %7s" % ("param", "true", "post mean", "90 % interval", "R-hat"))
    for r, name in enumerate(NAMES):
        print("%-8s %6.3f %10.3f   [%6.3f, %6.3f] %7.3f"
              % (name, truth[r], post_mean[r], lower[r], upper[r], rhat[r]))
    print("acceptance rate %.2f; variance of the log-likelihood with N = %d: %.2f at the start,"
          " %.2f at the posterior mean" % (acceptance, n_particles, loglik_var, var_at_mean))

    os.makedirs(args.outdir, exist_ok=True)
    summary = dict(names=list(NAMES), truth=truth.tolist(), post_mean=post_mean.tolist(),
                   lower=lower.tolist(), upper=upper.tolist(), rhat=rhat.tolist(),
                   acceptance=acceptance, n_particles=n_particles,
                   levels=[list(level) for level in levels],
                   checks=[list(check) for check in choice["checks"]],
                   variance_bound=choice["bound"], loglik_var=loglik_var,
                   loglik_var_posterior_mean=var_at_mean, chains=n_chains,
                   iterations=iterations, burn_in=burn_in, data_seed=DATA_SEED,
                   n_periods=N_PERIODS)
    with open(os.path.join(args.outdir, "estimate.json"), "w") as f:
        json.dump(summary, f, indent=1)

    trace_png = draw_trace(args.outdir, chain, ll_chain, summary)
    posterior_png = draw_posterior(args.outdir, pooled, summary)
    print("wrote %s and %s" % (trace_png, posterior_png))
    return 0


if __name__ == "__main__":
    sys.exit(main())

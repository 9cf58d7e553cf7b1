#!/usr/bin/env python3
"""Correlated pseudo-marginal Metropolis-Hastings against standard PMMH.

What it teaches: how to drive pflik with uniforms of your own, and how far
correlating the likelihood estimates of the current and the proposed point
lowers the cost of a posterior sample.

The posterior, the prior and the proposals are those of estimate.py: the
demo model (demo_model.py, data seed 14), the parameters

    rho_1   = trans_matrix[0, 0]    persistence of the first state  (0.8)
    sigma_1 = shock_loading[0, 0]   scale of its innovations        (0.3)

a flat prior on rho_1 in (-1, 1) and on log sigma_1 in (log 0.01, log 10),
a random walk on (rho_1, log sigma_1) with fixed steps during the burn-in
(the first fifth) and 2.38^2 / 2 times the covariance of the second half
of the burn-in draws after it. The data are 200 and 1000 periods of one
simulated path (the first 100 periods are estimate.py's data).

Two samplers, each run as CHAINS chains in lockstep by the chain of
pmmh.py (one loglik_many call per iteration, one vector per core):

  PMMH  estimate.py's chain (run_chains): a fresh filter seed at every
        proposal, the default resampling order, and N chosen as
        estimate.py does (pmmh.choose_particles): the variance of the
        log-likelihood itself across seeds, at the start (0.5, 0.5), at
        most 1 (Doucet, Pitt, Deligiannidis and Kohn, Biometrika 2015).
  CPM   correlated pseudo-marginal (Deligiannidis, Doucet and Pitt, JRSS B
        2018). Each chain keeps the filter's uniforms as normal scores z,
        one per uniform of the call (pflik.stream's length), and proposes
        the parameters and
            z' = rho z + sqrt(1 - rho^2) e,    e ~ N(0, I),
        together, accepting or rejecting both; this proposal leaves
        N(0, I) invariant, so the acceptance ratio is that of PMMH. The
        filter runs with uniforms = 0.5 * erfc(-z' / sqrt(2)) and
        resample="hilbert": sorted resampling is meant to keep close z
        giving close log-likelihoods, so that the noise of the ratio, not
        of the log-likelihood itself, is what the chain sees.
        The uniforms must lie strictly inside (0, 1); in double precision
        0.5 * erfc(-z / sqrt(2)) is exactly 0 for z below about -38.5 and
        exactly 1 for z above about 8.3, so uniforms() clamps to the
        nearest doubles inside (a change of the target of probability
        about 1e-16 per draw).

How rho and N of CPM are chosen. The paper's rule: rho close to 1 and N
such that the variance of the log-likelihood ratio between the current and
the proposed point is about 1. rho = RHO = 0.999 (on the demo model the
ratio's variance hardly changes between 0.99, 0.999 and 0.9999); the
pilot measures, at the start (0.5, 0.5) with the parameters held
fixed (the paper's limit, where the parameter moves vanish), the variance
across PILOT draws of (z, e) of
    ll(theta, u(rho z + sqrt(1 - rho^2) e)) - ll(theta, u(z))
at N = 25, 50, 100, ... until it is at most 1, interpolates log
variance against log N between the last two levels for the N at which it
is 1 and verifies it with fresh draws (pmmh.choose_particles, the rule
of PMMH's N with the ratio in place of the log-likelihood); N stops at
CPM_MAX_PARTICLES, and when the variance is still above 1 there the
chains of that length are not run (the seconds per iteration of both
samplers are printed instead). The chains' parameters and scores move
together: pmmh.run with pmmh.CorrelatedScores. After the run the same variance is
measured at the posterior mean with the chain's own proposal (parameter
steps included) and printed.

What it finds on the demo model: CPM loses. With three coordinates in
the cloud the sorting keeps little of the correlation (the ratio's
variance is about half that of two independent estimates, at any rho
in 0.99..0.9999), so N for a ratio variance of 1 is about three quarters
of PMMH's N; a call with sorted resampling costs about three times a
default one, and drawing the scores and their uniforms about as much as
the filter itself. examples/README.md has the numbers.

Measurements: for each sampler and data length, N, the acceptance rate,
the integrated autocorrelation time (IACT) of each parameter and the
effective samples per second (ESS / s). IACT is Sokal's windowed
estimator: the autocorrelations of the draws after the burn-in, averaged
over the chains (the autocovariance at each lag about the pooled mean),
tau(M) = 1 + 2 sum_{k=1..M} r(k) with the smallest window M >= 5 tau(M)
(A. Sokal, Monte Carlo methods in statistical mechanics, 1997). ESS is
the number of draws after the burn-in, all chains, over the IACT; the
seconds are the wall time of the chain's loop (filter calls, uniforms and
bookkeeping), without the choice of N. Every thread count gives the same
bits, so the chains, not the timings, are reproducible.

Writes estimate_cpm.png (traces against wall time, autocorrelations) and
estimate_cpm.json (the numbers printed).

    PYTHONPATH=build/python /usr/bin/python3 examples/estimate_cpm.py [--quick] [--outdir DIR]

--quick: 50 and 100 periods, 2 chains, 300 iterations and small pilots
(the tests, a few seconds).
"""

import argparse
import json
import math
import os
import sys
import time

import numpy as np

import matplotlib
matplotlib.use("Agg")                      # no display needed
import matplotlib.pyplot as plt  # noqa: E402

import pflik  # noqa: E402

import pmmh  # noqa: E402
from demo_model import demo_model, simulate_path, true_value  # noqa: E402
from estimate import (DATA_SEED, LABELS, NAMES, START, choose_particles,  # noqa: E402
                      from_theta, in_support, packed, run_chains, to_theta)

try:                                       # vectorised erfc, when SciPy is there
    from scipy.special import erfc as _erfc
except ImportError:                        # the standard library's, element by element
    _erfc = np.frompyfunc(math.erfc, 1, 1)

#: rho of the CPM proposal z' = rho z + sqrt(1 - rho^2) e. On the demo
#: model the ratio's variance hardly changes between rho = 0.99, 0.999 and
#: 0.9999 (the pilot of the help), so the middle value is used.
RHO = 0.999
#: The largest N the CPM pilot tries: one call's uniforms take
#: 2 N (n_periods + 1) normal scores, and beyond this they no longer fit
#: a few seconds and a few GB per iteration of the chains.
CPM_MAX_PARTICLES = 6400
CPM_SEED = 2018            # the CPM chains' proposals, e and accept uniforms
PILOT_SEED = 7             # the pilot's z and e
PMMH_COLOUR, CPM_COLOUR = (0.85, 0.2, 0.1), (0.1, 0.3, 0.85)


def uniforms(z: np.ndarray) -> np.ndarray:
    """u = 0.5 * erfc(-z / sqrt(2)), the standard normal distribution
    function of z, clamped into the open interval (0, 1): values that
    round to 0 (z < about -38.5) become the smallest positive double,
    values that round to 1 (z > about 8.3) the largest double below 1.
    NaN stays NaN (and pflik refuses it)."""
    u = np.asarray(0.5 * _erfc(-np.asarray(z, dtype=np.float64) / math.sqrt(2.0)),
                   dtype=np.float64)
    return np.clip(u, np.nextafter(0.0, 1.0), np.nextafter(1.0, 0.0))


def stream_length(m, n_particles: int) -> int:
    """The number of uniforms of one call (pflik.stream's length)."""
    return len(pflik.stream(packed(m, START, n_particles, 1)))


def cpm_loglik(m, thetas, n_particles: int, zs) -> np.ndarray:
    """Summed log-likelihoods at the thetas with the uniforms u(z) and
    sorted resampling, the vectors spread over the cores."""
    vectors = [packed(m, theta, n_particles, 1) for theta in thetas]
    return np.array([ll.sum() for ll in pflik.loglik_many(
        vectors, resample="hilbert", uniforms=[uniforms(z) for z in zs])])


def ratio_variance(m, theta, theta_step, n_particles: int, rho: float, draws: int,
                   rng: np.random.Generator) -> float:
    """The variance across draws of (z, e) (and of the parameter step,
    theta' = theta + theta_step(rng), when theta_step is not None) of the
    log-likelihood ratio ll(theta', u(z')) - ll(theta, u(z)),
    z' = rho z + sqrt(1 - rho^2) e, theta in the chain's coordinates
    (rho_1, log sigma_1). With parameter steps, the variance is taken
    about the mean of each step's own pair of draws, so that the true
    difference of the log-likelihoods does not count as noise."""
    length = stream_length(m, n_particles)
    keep = math.sqrt(1.0 - rho * rho)
    steps = None if theta_step is None else [theta_step(rng) for _ in range(draws // 2)]
    ratio = []
    for first in range(0, draws, 8):            # 8 draws at a time: the scores are large
        batch = range(first, min(draws, first + 8))
        z = rng.standard_normal((len(batch), length))
        z_new = rho * z + keep * rng.standard_normal((len(batch), length))
        here = np.tile(theta, (len(batch), 1))
        # Two draws of (z, e) per parameter step: their difference removes
        # the step's true log-likelihood difference.
        there = here if steps is None else here + np.array([steps[min(k // 2, len(steps) - 1)]
                                                            for k in batch])
        ll = cpm_loglik(m, to_theta(np.vstack([here, there])), n_particles, list(z) + list(z_new))
        ratio.extend(ll[len(batch):] - ll[:len(batch)])
    ratio = np.array(ratio)
    if steps is None:
        return float(ratio.var(ddof=1))
    pairs = ratio[:2 * (len(ratio) // 2)].reshape(-1, 2)
    return float(np.mean((pairs[:, 0] - pairs[:, 1]) ** 2 / 2))


def choose_cpm_particles(m, theta, rho: float, draws: int, first: int = 25,
                         largest: int = CPM_MAX_PARTICLES) -> dict:
    """pmmh.choose_particles for the variance of the ratio at theta with the
    parameters fixed: levels first, 2 first, ... up to largest, N
    interpolated between the last two and verified with fresh draws. The
    draws of (z, e) of a set of seeds come from the generator seeded with
    (PILOT_SEED, its first seed). reached is False when the variance is
    still above 1 at the largest level tried (the variance is then NaN)."""
    def variance(n, seeds):
        rng = np.random.default_rng([PILOT_SEED, seeds[0]])
        return ratio_variance(m, theta, None, n, rho, len(seeds), rng)
    return pmmh.choose_particles(variance, draws, first=first, largest=largest)


def run_cpm(m, n_particles: int, rho: float, iterations: int, burn_in: int, n_chains: int,
            progress: bool = True):
    """CPM chains in lockstep (pmmh.run with pmmh.CorrelatedScores), with
    estimate.py's proposal for the parameters. Returns the draws
    (iterations, n_chains, 2) of theta, the log-likelihood estimates
    (iterations, n_chains), the number of accepted proposals, the final
    normal scores (n_chains, length) and the Cholesky factor of the
    proposal after the burn-in."""
    def loglik(thetas, chains, stage, z):
        return cpm_loglik(m, thetas, n_particles, z)
    out = pmmh.run(loglik, [START[0], math.log(START[1])], iterations, n_chains,
                   np.random.default_rng(CPM_SEED), burn_in=burn_in, step=np.diag([0.05, 0.1]),
                   in_support=in_support, to_theta=to_theta, from_theta=from_theta,
                   scores=pmmh.CorrelatedScores(stream_length(m, n_particles), rho),
                   progress=progress)
    return out["chain"], out["loglik"], out["accepted"], out["scores"], out["step"]


def iact(draws: np.ndarray, c: float = 5.0) -> float:
    """Sokal's windowed integrated autocorrelation time of draws
    (n, n_chains): the autocovariances of every chain about the pooled
    mean, averaged over the chains, r(k) = gamma(k) / gamma(0),
    tau(M) = 1 + 2 sum_{k=1..M} r(k), at the smallest M >= c tau(M) (the
    last lag when none is). NaN for fewer than 4 draws per chain or draws
    that never move."""
    x = np.asarray(draws, dtype=np.float64)
    if x.ndim == 1:
        x = x[:, None]
    n = x.shape[0]
    if n < 4:
        return float("nan")
    x = x - x.mean()
    size = 1 << (2 * n - 1).bit_length()
    spectrum = np.fft.rfft(x, size, axis=0)
    gamma = np.fft.irfft(spectrum * np.conj(spectrum), size, axis=0)[:n].mean(axis=1) / n
    if not gamma[0] > 0:
        return float("nan")
    tau = 1 + 2 * np.cumsum(gamma[1:] / gamma[0])
    window = np.flatnonzero(np.arange(1, n) >= c * tau)
    return float(tau[window[0]] if window.size else tau[-1])


def autocorrelation(draws: np.ndarray, lags: int) -> np.ndarray:
    """r(0..lags) of draws (n, n_chains), as iact forms them."""
    x = draws - draws.mean()
    n = x.shape[0]
    gamma = np.array([np.mean(np.sum(x[:n - k] * x[k:], axis=0) / n) for k in range(lags + 1)])
    return gamma / gamma[0]


def summarise(label: str, chain, accepted: int, burn_in: int, seconds: float,
              n_particles: int) -> dict:
    draws = chain[burn_in:]
    taus = [iact(draws[:, :, r]) for r in range(2)]
    n_draws = draws.shape[0] * draws.shape[1]
    ess = [n_draws / t for t in taus]
    out = dict(method=label, n_particles=n_particles,
               acceptance=accepted / (chain.shape[0] * chain.shape[1]),
               iact=taus, ess=ess, seconds=seconds, ess_per_second=[e / seconds for e in ess],
               post_mean=draws.reshape(-1, 2).mean(axis=0).tolist(),
               post_sd=draws.reshape(-1, 2).std(axis=0, ddof=1).tolist(),
               iterations=chain.shape[0], burn_in=burn_in, chains=chain.shape[1])
    print("  %-5s N = %6d  acceptance %.2f  IACT %6.1f %6.1f  ESS/s %8.2f %8.2f  (%.1f s)"
          % (label, n_particles, out["acceptance"], *taus, *out["ess_per_second"], seconds))
    return out


def costs_only(m, n_pmmh: int, n_cpm: int, rho: float, chains: int, variance: float) -> dict:
    """When the rule asks for more particles than CPM_MAX_PARTICLES: the
    seconds per iteration of each sampler (2 iterations of `chains` chains
    in lockstep), printed, as {"PMMH": ..., "CPM": ...}."""
    print("  CPM: the variance of the ratio is still %.2f at N = %d, the largest N tried;"
          " the chains are not run. Seconds per iteration (%d chains in lockstep):"
          % (variance, n_cpm, chains))
    out = {}
    for method in ("PMMH", "CPM"):
        n = n_pmmh if method == "PMMH" else n_cpm
        started = time.perf_counter()
        if method == "PMMH":
            run_chains(m, n, 2, 0, chains)
        else:
            run_cpm(m, n, rho, 2, 0, chains)
        seconds = (time.perf_counter() - started) / 2
        out[method] = dict(method=method, n_particles=n, seconds_per_iteration=seconds)
        print("  %-5s N = %6d: %.2f s per iteration" % (method, n, seconds))
    return out


def compare(m, n_periods: int, settings: dict) -> dict:
    """Both samplers on the first n_periods of the data."""
    m = dict(m, observations=m["observations"][:n_periods])
    rho = RHO
    print("\n=== %d periods" % n_periods)
    print("PMMH: N from the variance of the log-likelihood across %d seeds at the start"
          % settings["seeds"])
    pmmh_choice = choose_particles(m, START, settings["seeds"])
    n_pmmh = pmmh_choice["n_particles"]
    print("  chosen N = %d; variance there %.2f (fresh seeds)" % (n_pmmh, pmmh_choice["variance"]))
    print("CPM: rho = %g; N from the variance of the ratio across %d draws of (z, e) at the start"
          % (rho, settings["pilot"]))
    cpm_choice = choose_cpm_particles(m, START, rho, settings["pilot"])
    n_cpm, cpm_levels, cpm_check = (cpm_choice[k] for k in ("n_particles", "levels", "variance"))
    print("  chosen N = %d; variance of the ratio there %.3f (fresh draws)" % (n_cpm, cpm_check))

    chains = settings["chains"]
    results = dict(n_periods=n_periods, rho=rho, pmmh_levels=pmmh_choice["levels"],
                   pmmh_checks=pmmh_choice["checks"],
                   pmmh_loglik_variance=pmmh_choice["variance"], cpm_levels=cpm_levels,
                   cpm_checks=cpm_choice["checks"], cpm_ratio_variance=cpm_check,
                   variance_bounds=[pmmh_choice["bound"], cpm_choice["bound"]],
                   chains_run=False)
    if not cpm_choice["reached"]:
        # The variance that failed: the last verification's, or the last level's.
        shown = np.fmax(cpm_check, cpm_levels[-1][1])
        return dict(results, **costs_only(m, n_pmmh, n_cpm, rho, chains, shown))
    results["chains_run"] = True
    for method in ("PMMH", "CPM"):
        iterations = settings["iterations_" + method.lower()]
        burn_in = iterations // 5
        print("%s: %d chains x %d iterations (burn-in %d), N = %d"
              % (method, chains, iterations, burn_in, n_pmmh if method == "PMMH" else n_cpm))
        started = time.perf_counter()
        if method == "PMMH":
            chain, _, accepted = run_chains(m, n_pmmh, iterations, burn_in, chains)
        else:
            chain, _, accepted, _, step = run_cpm(m, n_cpm, rho, iterations, burn_in, chains)
        seconds = time.perf_counter() - started
        results[method] = summarise(method, chain, accepted, burn_in, seconds,
                                    n_pmmh if method == "PMMH" else n_cpm)
        results[method]["seconds_per_iteration"] = seconds / iterations
        results[method]["trace"] = chain[:, 0, :].tolist()
        results[method]["acf"] = [autocorrelation(chain[burn_in:, :, r], settings["lags"]).tolist()
                                  for r in range(2)]
    # The ratio's variance where the chain spends its time, with its own
    # proposal (parameter steps included).
    centre = np.array(results["CPM"]["post_mean"])
    centre = np.array([centre[0], math.log(centre[1])])
    in_chain = ratio_variance(m, centre, lambda rng: step @ rng.standard_normal(2), n_cpm, rho,
                              settings["pilot"], np.random.default_rng(PILOT_SEED + 1))
    results["cpm_ratio_variance_posterior"] = in_chain
    gain = [c / p for c, p in zip(results["CPM"]["ess_per_second"],
                                  results["PMMH"]["ess_per_second"])]
    results["gain"] = gain
    print("  variance of the CPM ratio at the posterior mean, with the chain's proposal: %.3f"
          % in_chain)
    print("  ESS/s, CPM over PMMH: rho_1 %.2fx, sigma_1 %.2fx" % tuple(gain))
    return results


def draw(results, png: str) -> None:
    fig, axes = plt.subplots(3, len(results), figsize=(12, 9), layout="constrained",
                             squeeze=False)
    for col, res in enumerate(results):
        for r in range(2):
            ax = axes[r, col]
            for method, colour in (("PMMH", PMMH_COLOUR), ("CPM", CPM_COLOUR)):
                s = res[method]
                trace = np.array(s["trace"])[:, r]
                seconds = s["seconds"] * np.arange(1, len(trace) + 1) / len(trace)
                ax.plot(seconds, trace, "-", color=colour, lw=0.7,
                        label="%s, N = %d: IACT %.0f, ESS/s %.2f"
                        % (method, s["n_particles"], s["iact"][r], s["ess_per_second"][r]))
            ax.axhline(true_value(NAMES[r]), color=(0, 0.6, 0), lw=1.5, label="true value")
            ax.set_ylabel(LABELS[r])
            ax.legend(loc="upper right", fontsize=7)
            ax.grid(alpha=0.4)
            if r == 0:
                ax.set_title("%d periods: chain 1 against wall time (CPM rho = %g)"
                             % (res["n_periods"], res["rho"]), fontsize=10)
        axes[1, col].set_xlabel("seconds of the run (%d chains in lockstep)"
                                % res["PMMH"]["chains"])
        ax = axes[2, col]
        for method, colour in (("PMMH", PMMH_COLOUR), ("CPM", CPM_COLOUR)):
            for r, style in ((0, "-"), (1, "--")):
                acf = res[method]["acf"][r]
                ax.plot(np.arange(len(acf)), acf, style, color=colour, lw=1.2,
                        label="%s, %s" % (method, NAMES[r]))
        ax.axhline(0, color="k", lw=0.8)
        ax.set_xlabel("lag (iterations)")
        ax.set_ylabel("autocorrelation")
        ax.legend(loc="upper right", fontsize=7, ncol=2)
        ax.grid(alpha=0.4)
    fig.suptitle("Correlated pseudo-marginal (sorted resampling, uniforms of the chain) against"
                 " standard PMMH", fontsize=11)
    fig.savefig(png, dpi=100)
    plt.close(fig)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="50 and 100 periods, 2 chains, 300 iterations (the tests)")
    parser.add_argument("--outdir", default=".", help="folder for the PNG (default: .)")
    args = parser.parse_args(argv)
    if args.quick:
        lengths = (50, 100)
        settings = {50: dict(seeds=10, pilot=10, chains=2, iterations_pmmh=300,
                             iterations_cpm=300, lags=40)}
        settings[100] = settings[50]
    else:
        lengths = (200, 1000)
        settings = {200: dict(seeds=40, pilot=24, chains=8, iterations_pmmh=1000,
                              iterations_cpm=1000, lags=100),
                    1000: dict(seeds=40, pilot=16, chains=8, iterations_pmmh=500,
                               iterations_cpm=500, lags=100)}
    m = demo_model()
    m["observations"] = simulate_path(m, max(lengths), np.random.default_rng(DATA_SEED)).y
    print("estimate_cpm: CPM against PMMH on the demo model, data seed %d, %d cores"
          % (DATA_SEED, pflik.usable_cores()))
    results = [compare(m, n, settings[n]) for n in lengths]

    print("\n%8s %-5s %6s %7s %14s %18s %8s" % ("periods", "", "N", "accept", "IACT rho/sigma",
                                                "ESS/s rho/sigma", "seconds"))
    for res in results:
        if not res["chains_run"]:
            print("%8d chains not run: variance of the CPM ratio %.2f at N = %d; seconds per"
                  " iteration PMMH (N = %d) %.2f, CPM %.2f"
                  % (res["n_periods"],
                     np.fmax(res["cpm_ratio_variance"], res["cpm_levels"][-1][1]),
                     res["CPM"]["n_particles"],
                     res["PMMH"]["n_particles"], res["PMMH"]["seconds_per_iteration"],
                     res["CPM"]["seconds_per_iteration"]))
            continue
        for method in ("PMMH", "CPM"):
            s = res[method]
            print("%8d %-5s %6d %7.2f %6.1f %7.1f %8.2f %9.2f %8.1f"
                  % (res["n_periods"], method, s["n_particles"], s["acceptance"], *s["iact"],
                     *s["ess_per_second"], s["seconds"]))
        print("%8s gain of CPM in ESS/s: %.2fx (rho_1), %.2fx (sigma_1)"
              % ("", *res["gain"]))

    os.makedirs(args.outdir, exist_ok=True)
    summary = dict(names=list(NAMES), truth=[true_value(n) for n in NAMES],
                   data_seed=DATA_SEED, cores=pflik.usable_cores(), results=results)
    with open(os.path.join(args.outdir, "estimate_cpm.json"), "w") as f:
        json.dump(summary, f, indent=1)
    if any(res["chains_run"] for res in results):     # no traces to draw otherwise
        png = os.path.join(args.outdir, "estimate_cpm.png")
        draw([res for res in results if res["chains_run"]], png)
        print("wrote %s" % png)
    return 0


if __name__ == "__main__":
    sys.exit(main())

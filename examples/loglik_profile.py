#!/usr/bin/env python3
"""The log-likelihood of the demo model along one parameter.

What it teaches: what the particle filter's log-likelihood looks like as a
function of a parameter, with and without common random numbers, and why
neither is a smooth curve that an optimiser could climb.

The script simulates 100 periods of the model of demo.py (demo_model.py,
data seed 14, the data of estimate.py) and evaluates sum(pflik.loglik(v))
on a grid of values of sigma_1 = shock_loading[0, 0] (the scale of the
first state's innovations, 0.3 in the simulation), the other parameters
at their simulated values:

  common random numbers   the same filter seed at every grid point: the
                          same uniforms drive the particles at every
                          point, so the curve is a continuous function of
                          sigma_1 between jumps.
  a fresh seed per point  the noise around the true log-likelihood that a
                          sampler such as particle marginal
                          Metropolis-Hastings (estimate.py) sees at every
                          proposal.
  reference               the same seed with ten times the particles: the
                          noise is then about three times smaller.
  sorted resampling       fixed uniforms (the stream of seed 1, pflik.stream,
                          the uniforms of the common-seed curve) at every
                          point with resample="hilbert": each period's
                          particles are resampled along a Hilbert curve
                          through the cloud, so that a small change of the
                          cloud moves ancestors to near neighbours.

All the vectors of the run go to one pflik.loglik_many call, which filters
them over all cores, one vector per thread, with the bits of
pflik.loglik.

What the figure shows: on the grid, the common-seed curve is hardly
smoother than the fresh-seed points. A jump comes wherever one particle
changes ancestor in the resampling: systematic resampling works through
the particles in their order, so that one change moves the ancestors of
the particles after it, and the estimate moves by about its own Monte
Carlo standard deviation. Over 100 periods and 2000 particles that
happens every few 1e-8 of sigma_1, as the close-up in the lower panel (a
range of 4e-7) shows: flat stretches, then jumps. Common random numbers
make the curve reproducible and continuous between jumps; they do not make
it smooth. Maximum likelihood on such a curve needs what reduces the noise
itself: more particles (the standard deviation falls like
1/sqrt(n_particles)), an average over seeds, or a smooth fit through the
points; a Bayesian sampler (estimate.py) copes with the noise as it is.

Roughness. For each order, the mean squared difference between the
log-likelihoods of neighbouring points of a grid of 21 points around the
true value, with step h, averaged over 8 streams of uniforms (the streams
of seeds 1 to 8, pflik.stream; the same uniforms for both orders, so only
the order differs), at h = 1e-7 and 1e-4 times sigma_1 = 0.3; printed with
the ratio index / hilbert. A smooth curve would give about (slope h)^2,
below 1e-6 at both steps. Sorted resampling keeps the ancestors of a
period close when the cloud moves a little, which makes the surface much
less rough than the index order's, not smooth: a particle that crosses a
boundary of the curve's cells moves far along the curve, and the changes
it sets off grow over the periods. How much less rough depends on the
cloud's dimension: with one coordinate the curve is close to continuous;
with this model's three (c, x(1), x(2)) the measured ratio is small, about
1 at the smaller step and 3 at the larger (examples/README.md).

Writes loglik_profile.png (and loglik_profile.json, the numbers printed).
(The script is not called profile.py: examples/ is first on the path when
an example runs, and a profile.py there would hide the standard library's
profile module, which cProfile imports.)

    PYTHONPATH=build/python /usr/bin/python3 examples/loglik_profile.py [--quick] [--outdir DIR]

--quick: 15 and 21 grid points, 500 particles and 4 streams for the
roughness instead of 71 and 101 points, 2000 particles and 8 streams (the
tests).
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

from demo_model import demo_model, simulate_path, true_value, with_parameters  # noqa: E402

N_PERIODS = 100
DATA_SEED = 14              # the data of estimate.py
COMMON_SEED = 1             # the filter seed at every point of the common-seed curves
REFERENCE_FACTOR = 10       # the reference curve's particles, in units of n_particles
ROUGHNESS_STEPS = (1e-7, 1e-4)   # grid steps of the roughness, relative to sigma_1
ROUGHNESS_POINTS = 21
HILBERT_COLOUR = (0.0, 0.55, 0.55)


def roughness(values: np.ndarray) -> float:
    """Mean squared difference between neighbours, over the rows of
    values (streams x grid points): mean over all (v[k + 1] - v[k])^2."""
    return float(np.mean(np.diff(values, axis=1) ** 2))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="15 and 21 grid points, 500 particles (instead of 71, 101 and 2000)")
    parser.add_argument("--outdir", default=".", help="folder for the PNG (default: .)")
    args = parser.parse_args(argv)
    if args.quick:
        n_wide, n_near, n_particles, n_streams = 15, 21, 500, 4
    else:
        n_wide, n_near, n_particles, n_streams = 71, 101, 2000, 8
    sigma_true = true_value("sigma_1")
    wide = np.linspace(0.15, 0.5, n_wide)
    near = sigma_true + 2e-7 * np.linspace(-1, 1, n_near)

    m = demo_model()
    m["observations"] = simulate_path(m, N_PERIODS, np.random.default_rng(DATA_SEED)).y

    def vector(sigma: float, seed: int, n: int = n_particles) -> np.ndarray:
        return pflik.pack(with_parameters(m, sigma_1=sigma), seed=seed, n_particles=n)

    # --- evaluate: every vector of the run in one call, over all cores -------------
    curves = {
        "common_wide": [vector(s, COMMON_SEED) for s in wide],
        "fresh_wide": [vector(s, 1000 + k) for k, s in enumerate(wide)],   # a new seed per point
        "reference_wide": [vector(s, COMMON_SEED, REFERENCE_FACTOR * n_particles) for s in wide],
        "common_near": [vector(s, COMMON_SEED) for s in near],
        "fresh_near": [vector(s, 2000 + k) for k, s in enumerate(near)],
    }
    flat = [v for vectors in curves.values() for v in vectors]
    sums = iter([ll.sum() for ll in pflik.loglik_many(flat)])
    ll = {name: np.array([next(sums) for _ in vectors]) for name, vectors in curves.items()}
    # Sorted resampling with the uniforms of the common-seed curve at every point.
    fixed = pflik.stream(vector(sigma_true, COMMON_SEED))
    for grid, name in ((wide, "hilbert_wide"), (near, "hilbert_near")):
        vectors = [vector(s, COMMON_SEED) for s in grid]
        ll[name] = np.array([x.sum() for x in pflik.loglik_many(
            vectors, resample="hilbert", uniforms=[fixed] * len(vectors))])

    # --- roughness: 21 points at steps h, over n_streams streams, both orders ------
    rough = {}
    for h in ROUGHNESS_STEPS:
        grid = sigma_true * (1 + h * np.arange(-(ROUGHNESS_POINTS // 2), ROUGHNESS_POINTS // 2 + 1))
        for order in ("index", "hilbert"):
            values = []
            for stream_seed in range(1, n_streams + 1):
                vectors = [vector(s, stream_seed) for s in grid]
                # index: the seeded call; hilbert: that seed's stream supplied.
                u = None if order == "index" else [pflik.stream(vectors[0])] * len(vectors)
                values.append([x.sum() for x in pflik.loglik_many(vectors, resample=order,
                                                                 uniforms=u)])
            rough[(order, h)] = roughness(np.array(values))
    at = int(np.argmax(ll["common_wide"]))
    at_ref = int(np.argmax(ll["reference_wide"]))
    fresh_noise = float(np.std(ll["fresh_wide"] - ll["reference_wide"]))
    common_noise = float(np.std(ll["common_wide"] - ll["reference_wide"]))
    steps_common = np.abs(np.diff(ll["common_near"]))
    steps_fresh = np.abs(np.diff(ll["fresh_near"]))
    print("loglik_profile: sigma_1 on %d points from %.2f to %.2f, %d particles, %d periods"
          % (n_wide, wide[0], wide[-1], n_particles, N_PERIODS))
    print("  common random numbers: maximum %.3f at sigma_1 = %.3f (true value %.2f)"
          % (ll["common_wide"][at], wide[at], sigma_true))
    print("  reference (%d particles): maximum %.3f at sigma_1 = %.3f"
          % (REFERENCE_FACTOR * n_particles, ll["reference_wide"][at_ref], wide[at_ref]))
    print("  standard deviation around the reference: fresh seeds %.3f, common seed %.3f"
          % (fresh_noise, common_noise))
    print("  close-up, neighbours %.0e apart: common seed, median step %.2e, largest %.3f;"
          " fresh seeds, median step %.3f"
          % (near[1] - near[0], np.median(steps_common), steps_common.max(),
             np.median(steps_fresh)))
    print("  roughness (mean squared difference of neighbours, %d points, %d streams of"
          " seeds 1..%d):" % (ROUGHNESS_POINTS, n_streams, n_streams))
    for h in ROUGHNESS_STEPS:
        print("    step %.0e x sigma_1: index (seeded) %.4g, hilbert (fixed uniforms) %.4g,"
              " ratio %.2f" % (h, rough[("index", h)], rough[("hilbert", h)],
                                rough[("index", h)] / rough[("hilbert", h)]))


    # --- draw -------------------------------------------------------------------------
    fig, axes = plt.subplots(2, 1, figsize=(9, 9), layout="constrained")
    ax = axes[0]
    ax.plot(wide, ll["reference_wide"], "-", color="0.6", lw=3,
            label="reference: seed %d, %d particles"
            % (COMMON_SEED, REFERENCE_FACTOR * n_particles))
    ax.plot(wide, ll["common_wide"], "b.-", lw=1.5, ms=7,
            label="common random numbers (seed %d at every point)" % COMMON_SEED)
    ax.plot(wide, ll["fresh_wide"], "ro", ms=4, label="a fresh seed at every point")
    ax.plot(wide, ll["hilbert_wide"], "s-", color=HILBERT_COLOUR, lw=1.2, ms=3,
            label="sorted (hilbert) resampling, uniforms of seed %d fixed" % COMMON_SEED)
    ax.axvline(sigma_true, color="k", ls="--", lw=1.5,
               label="true value $\\sigma_1$ = %.2f" % sigma_true)
    ax.plot(wide[at], ll["common_wide"][at], "b^", ms=10,
            label="maximum of the common-seed curve, $\\sigma_1$ = %.3f" % wide[at])
    low = min(v.min() for k, v in ll.items() if k.endswith("wide"))
    high = max(v.max() for k, v in ll.items() if k.endswith("wide"))
    ax.set_ylim(low - 0.4 * (high - low), high + 0.05 * (high - low))    # room for the legend
    ax.set_xlim(wide[0], wide[-1])
    ax.set_xlabel("$\\sigma_1$, scale of the first state's innovations (shock_loading[0, 0])")
    ax.set_ylabel("sum(pflik.loglik(v))")
    ax.set_title("Demo model, %d periods, %d particles: log-likelihood along $\\sigma_1$"
                 % (N_PERIODS, n_particles), fontsize=11)
    ax.legend(loc="lower center", fontsize=8)
    ax.grid(alpha=0.4)

    ax = axes[1]
    offset = (near - sigma_true) * 1e7          # distance from the true value, in units of 1e-7
    ax.plot(offset, ll["common_near"], "b.-", lw=1.5, ms=7,
            label="common random numbers (seed %d at every point)" % COMMON_SEED)
    ax.plot(offset, ll["fresh_near"], "ro", ms=4, label="a fresh seed at every point")
    ax.plot(offset, ll["hilbert_near"], "s-", color=HILBERT_COLOUR, lw=1.2, ms=3,
            label="hilbert, uniforms of seed %d" % COMMON_SEED)
    ax.axvline(0, color="k", ls="--", lw=1.5, label="true value $\\sigma_1$ = %.2f" % sigma_true)
    low = min(ll[k].min() for k in ("common_near", "fresh_near", "hilbert_near"))
    high = max(ll[k].max() for k in ("common_near", "fresh_near", "hilbert_near"))
    ax.set_ylim(low - 0.05 * (high - low), high + 0.3 * (high - low))   # room for the legend
    ax.set_xlim(offset[0], offset[-1])
    ax.set_xlabel("($\\sigma_1$ - %.1f) $\\times 10^7$" % sigma_true)
    ax.set_ylabel("sum(pflik.loglik(v))")
    ax.set_title("Close-up: one seed gives a continuous curve between jumps, fresh seeds"
                 " give noise\nroughness (index / hilbert) %.1f at step 1e-7, %.1f at 1e-4"
                 % tuple(rough[("index", h)] / rough[("hilbert", h)] for h in ROUGHNESS_STEPS),
                 fontsize=10)
    ax.legend(loc="upper center", fontsize=8, ncol=2)
    ax.grid(alpha=0.4)

    os.makedirs(args.outdir, exist_ok=True)
    png = os.path.join(args.outdir, "loglik_profile.png")
    fig.savefig(png, dpi=100)
    plt.close(fig)
    summary = dict(parameter="sigma_1", truth=sigma_true, n_particles=n_particles,
                   reference_particles=REFERENCE_FACTOR * n_particles, n_periods=N_PERIODS,
                   data_seed=DATA_SEED, common_seed=COMMON_SEED,
                   wide=wide.tolist(), near=near.tolist(),
                   **{name: values.tolist() for name, values in ll.items()},
                   argmax_common=float(wide[at]), argmax_reference=float(wide[at_ref]),
                   fresh_noise=fresh_noise, common_noise=common_noise, n_streams=n_streams,
                   roughness_points=ROUGHNESS_POINTS, roughness_steps=list(ROUGHNESS_STEPS),
                   roughness_index=[rough[("index", h)] for h in ROUGHNESS_STEPS],
                   roughness_hilbert=[rough[("hilbert", h)] for h in ROUGHNESS_STEPS])
    with open(os.path.join(args.outdir, "loglik_profile.json"), "w") as f:
        json.dump(summary, f, indent=1)
    print("wrote %s" % png)
    return 0


if __name__ == "__main__":
    sys.exit(main())

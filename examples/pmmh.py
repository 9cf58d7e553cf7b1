"""The sampler of the examples: random-walk particle marginal Metropolis-Hastings
chains run in lockstep, and the rule for their number of particles.

run() is the chain of estimate.py, estimate_cpm.py (both samplers) and
growth_second_order.py; choose_particles() is the rule for N of all three.
"""

import math
import time

import numpy as np


def variance_bound(target: float, draws: int, z: float = 1.645) -> float:
    """The largest sample variance of `draws` normal values that is
    consistent, at the upper 5 % (z = 1.645), with a true variance of
    `target`:
    target * q / k with q the Wilson-Hilferty approximation of the quantile
    of chi-squared with k = draws - 1 degrees of freedom,
    q = k (1 - 2 / (9 k) + z sqrt(2 / (9 k)))^3. Infinite for draws < 2."""
    k = draws - 1
    if k < 1:
        return math.inf
    return target * (1 - 2 / (9 * k) + z * math.sqrt(2 / (9 * k))) ** 3


def seed_block(block: int, n_seeds: int) -> range:
    """The seeds of block 0 (the levels: 1..n_seeds) and of block b >= 1
    (the b-th verification: fresh seeds, stride*b + 1 .. stride*b + n_seeds,
    stride the smallest multiple of 500 not below n_seeds)."""
    stride = 500 * math.ceil(n_seeds / 500)
    return range(stride * block + 1, stride * block + n_seeds + 1)


def interpolate(above, below, target: float) -> int:
    """N where the line through the levels above = (n1, v1) and below =
    (n2, v2), log variance against log N, reaches target:
    ceil(n1 (target / v1)^(1 / s)), s = log(v2 / v1) / log(n2 / n1),
    clamped into [n1, n2]. n2 when the variances do not fall (v2 >= v1) or
    one is not positive."""
    (n1, v1), (n2, v2) = above, below
    if not (v1 > 0 and v2 > 0 and v2 < v1):
        return n2
    slope = math.log(v2 / v1) / math.log(n2 / n1)
    return min(max(math.ceil(n1 * math.exp(math.log(target / v1) / slope)), n1), n2)


def choose_particles(variance, n_seeds: int, first: int = 250, largest: int = 64000,
                     target: float = 1.0, quiet: bool = False) -> dict:
    """The number of particles N at which the variance of the summed
    log-likelihood is at most target, measured at N itself.

    variance(n, seeds) is the sample variance of the estimate at n particles
    across the filter seeds `seeds` (len(seeds) = n_seeds). The levels
    first, 2 first, 4 first, ... are measured with the seeds 1..n_seeds
    until one is at most target (or largest is reached); N is interpolated
    between the last two levels (log variance linear in log N, exact for
    variance = c / N^a) and verified with fresh seeds. A verified variance
    above variance_bound(target, n_seeds) moves N to
    ceil(N * variance / target) (c / N at N itself) and verifies again,
    with other fresh seeds (2 N after a NaN), until one passes or largest
    is reached. N is
    never read off the small-N levels alone: variance * N there can lie far
    from c.

    Returns a dict: n_particles, variance (the verified one at n_particles),
    levels [(N, variance)], checks [(N, variance)] (every verification),
    bound, reached (the verified variance is within bound; when the levels
    stay above target up to largest: False, n_particles the last level and
    variance NaN, nothing verified). NaN variances count as above target.
    """
    bound = variance_bound(target, n_seeds)
    levels, checks = [], []
    n = first
    while True:
        levels.append((n, float(variance(n, seed_block(0, n_seeds)))))
        if not quiet:
            print("  N = %5d: variance %.3f" % levels[-1], flush=True)
        if levels[-1][1] <= target or 2 * n > largest:
            break
        n *= 2
    out = dict(levels=levels, checks=checks, bound=bound, reached=False)
    if not levels[-1][1] <= target:
        return dict(out, n_particles=n, variance=float("nan"))
    n = interpolate(levels[-2], levels[-1], target) if len(levels) >= 2 else n
    while True:
        checks.append((n, float(variance(n, seed_block(len(checks) + 1, n_seeds)))))
        if not quiet:
            print("  N = %5d: variance %.3f (fresh seeds, at most %.2f accepted)"
                  % (n, checks[-1][1], bound), flush=True)
        if checks[-1][1] <= bound or n >= largest:
            return dict(out, n_particles=n, variance=checks[-1][1],
                        reached=bool(checks[-1][1] <= bound))
        ratio = checks[-1][1] / target
        n = min(largest, math.ceil(n * ratio) if math.isfinite(ratio) else 2 * n)


def _identity(x):
    return x


def run(loglik, start, iterations: int, n_chains: int, rng: np.random.Generator, *,
        step, in_support, burn_in: int = None, to_theta=_identity, from_theta=_identity,
        scores=None, progress: bool = True) -> dict:
    """n_chains random-walk PMMH chains in lockstep, in the chain's
    coordinates u (theta = to_theta(u) row by row, u = from_theta(theta)).

    loglik(theta, chains, stage, z) gives the summed log-likelihood estimates
    at the rows theta of the chains `chains` (indices), stage 0 for the start
    and i + 1 for the proposals of iteration i (the caller derives its filter
    seeds from it), z their scores (None without scores). The prior is flat
    on in_support(u) (rows -> bool), so the acceptance ratio is the ratio of
    the estimates. Every iteration draws, in this order, every chain's step
    rng.standard_normal((n_chains, d)) @ step.T, its scores' proposal and
    its uniform, whatever the outcome; the estimate at the current point is
    kept, never recomputed. step is the Cholesky factor of the proposal
    during the burn-in (default the first fifth); after it, that of
    2.38^2 / d times the covariance of from_theta of the second half of the
    burn-in draws of all chains (unchanged for a burn-in shorter than 4 or a
    singular covariance).

    scores: None (standard PMMH) or an object with start(rng, n_chains) ->
    the scores z of the start (drawn before anything else) and
    propose(rng, z) -> the proposed scores, accepted or rejected with the
    parameters (correlated pseudo-marginal).

    Returns a dict: chain (iterations, n_chains, d) of theta, loglik
    (iterations, n_chains) the estimates at the current points, accepted
    (count), scores (the final z or None), step (the factor after the
    burn-in), seconds (wall time of the loop). A progress line every tenth.
    """
    u = np.tile(np.asarray(start, dtype=np.float64), (n_chains, 1))
    d = u.shape[1]
    burn_in = iterations // 5 if burn_in is None else burn_in
    z = None if scores is None else scores.start(rng, n_chains)
    everyone = np.arange(n_chains)
    ll = np.asarray(loglik(to_theta(u), everyone, 0, z), dtype=np.float64)
    step = np.asarray(step, dtype=np.float64)
    chain = np.zeros((iterations, n_chains, d))
    ll_chain = np.zeros((iterations, n_chains))
    accepted = 0
    every = max(1, iterations // 10)
    started = time.perf_counter()
    for i in range(iterations):
        if i == burn_in and burn_in >= 4:
            step = fitted_step(step, from_theta(chain[burn_in // 2:burn_in].reshape(-1, d)))
        proposal = u + rng.standard_normal((n_chains, d)) @ step.T
        z_proposal = None if scores is None else scores.propose(rng, z)
        log_uniform = np.log(rng.random(n_chains))
        inside = np.flatnonzero(in_support(proposal))
        ll_proposal = loglik(to_theta(proposal[inside]), inside, i + 1,
                             None if z is None else z_proposal[inside])
        for k, value in zip(inside, ll_proposal):
            if log_uniform[k] < value - ll[k]:
                u[k] = proposal[k]
                if z is not None:
                    z[k] = z_proposal[k]
                ll[k] = value
                accepted += 1
        chain[i] = to_theta(u)
        ll_chain[i] = ll
        if progress and ((i + 1) % every == 0 or i + 1 == iterations):
            report(i + 1, iterations, accepted / ((i + 1) * n_chains), started)
    return dict(chain=chain, loglik=ll_chain, accepted=accepted, scores=z, step=step,
                seconds=time.perf_counter() - started)


def fitted_step(step, recent):
    """The Cholesky factor of 2.38^2 / d times the covariance of the rows of
    recent (d columns), or step when that covariance is not positive
    definite (chains that never moved)."""
    try:
        return np.linalg.cholesky(2.38 ** 2 / recent.shape[1] * np.cov(recent.T))
    except np.linalg.LinAlgError:
        return step


def report(done: int, iterations: int, acceptance: float, started: float) -> None:
    """The progress line after `done` iterations of a loop begun at `started`."""
    elapsed = time.perf_counter() - started
    print("  iteration %5d / %d  acceptance %.2f  elapsed %6.1f s  left ~%6.1f s"
          % (done, iterations, acceptance, elapsed, elapsed / done * (iterations - done)),
          flush=True)


class CorrelatedScores:
    """The scores of correlated pseudo-marginal MCMC: z ~ N(0, I) of the
    given length per chain, proposed as z' = rho z + sqrt(1 - rho^2) e,
    e ~ N(0, I), which leaves N(0, I) invariant."""

    def __init__(self, length: int, rho: float):
        self.length = length
        self.rho = rho
        self.keep = math.sqrt(1.0 - rho * rho)

    def start(self, rng: np.random.Generator, n_chains: int) -> np.ndarray:
        return rng.standard_normal((n_chains, self.length))

    def propose(self, rng: np.random.Generator, z: np.ndarray) -> np.ndarray:
        return self.rho * z + self.keep * rng.standard_normal(z.shape)

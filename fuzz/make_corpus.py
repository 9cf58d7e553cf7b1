#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus into fuzz/corpus/ (run from anywhere).

Two kinds of seed:

* ``model-*.bin``: complete packed input vectors of small models, as
  little-endian doubles, the form the raw mode of the fuzz target reads.
  They cover zero periods, one particle, no quadratic block, no observed
  series, trailing elements, truncated header values and non-finite data.
* ``compact-*.bin``: byte strings for the compact mode (6 count bytes, then
  one byte per element).

The values come from a fixed-seed generator, so rerunning the script
rewrites the same files.
"""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "common"))

import pflik_testing as T  # noqa: E402


def model(rng, seed, n_particles, ns, nq, no, nt):
    """Values rounded to 6 decimals, obs_noise_scale diagonal."""
    return T.random_model(rng, seed, n_particles, ns, nq, no, nt, digits=6)


def offset_of_observations(ns, nq, no):
    return T.block_start("observations", ns, nq, no, 0)


def main():
    rng = random.Random(20240601)
    os.makedirs(OUT, exist_ok=True)
    seeds = {}
    shapes = [  # (n_particles, n_states, n_quad, n_obs, n_periods)
        (1, 1, 0, 1, 1),
        (5, 1, 1, 1, 4),
        (8, 2, 1, 2, 3),
        (3, 2, 2, 2, 2),
        (4, 3, 0, 1, 5),
        (6, 0, 1, 1, 3),
        (2, 1, 0, 0, 3),
        (7, 2, 0, 3, 2),
        (0, 2, 1, 1, 0),
        (9, 1, 2, 0, 0),
        (16, 1, 1, 2, 6),
    ]
    for n, ns, nq, no, nt in shapes:
        name = f"model-N{n}-s{ns}-q{nq}-o{no}-T{nt}"
        seeds[name] = model(rng, rng.randint(-1000, 1000), n, ns, nq, no, nt)

    inf, nan = float("inf"), float("nan")
    v = model(rng, 3, 6, 1, 1, 1, 4)
    obs = offset_of_observations(1, 1, 1)
    v[obs + 1] = nan
    v[obs + 2] = inf
    seeds["model-nonfinite-data"] = v
    v = model(rng, 4, 5, 1, 0, 2, 3)
    noise = 6 + 1 + 1 + 1 + 2 + 2 * 1
    v[noise] = v[noise + 3] = 1e-200       # the noise product underflows
    seeds["model-underflowing-noise"] = v
    v = model(rng, 5, 4, 2, 1, 1, 2)
    v[offset_of_observations(2, 1, 1) - 4] = 1e300  # a huge Hessian term
    seeds["model-huge-hessian"] = v
    seeds["model-trailing-elements"] = model(rng, 6, 3, 1, 1, 1, 2) + [nan, 1e300, -1.0]
    v = model(rng, 7, 4, 1, 1, 1, 2)
    v[:6] = [-7.8, 4.9, 1.99, 1.2, 1.7, 2.3]  # header values truncate
    seeds["model-fractional-header"] = v
    v = model(rng, 0, 3, 1, 0, 1, 2)
    v[0] = 2147483647.9
    seeds["model-largest-seed"] = v
    v = model(rng, 0, 3, 1, 0, 1, 2)
    v[0] = -2147483648.9
    seeds["model-smallest-seed"] = v

    for name, values in sorted(seeds.items()):
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(struct.pack("<%dd" % len(values), *values))

    compact = {
        "compact-small": bytes([7, 5, 1, 1, 1, 4]) + bytes(rng.randrange(200) for _ in range(40)),
        "compact-specials": bytes([9, 4, 2, 1, 2, 3]) + bytes(range(200, 256)),
        "compact-wide": bytes([1, 16, 3, 2, 3, 6]) + bytes(rng.randrange(256) for _ in range(64)),
    }
    for name, data in sorted(compact.items()):
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

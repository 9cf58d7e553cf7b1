#!/usr/bin/env python3
"""Deterministic generator of packed pflik input vectors.

    python3 gen_models.py --out DIR [--count N] [--seed S] [--malformed]

writes DIR/model_0000.txt ... (whitespace-separated numbers, NaN as "NaN",
infinities as "Inf"/"-Inf") and DIR/index.txt (file name and model name per
line).  From Python, ``models(seed, count)`` returns a list of
(name, vector) pairs and ``malformed_models(seed)`` a list of vectors the
module must reject (or, for a few, accept at the edge of the rules).

Counts range over 0..8 each (n_states, n_quad, n_obs, n_periods), with
1..60 particles; the particle count is cut back when a model would be too
slow for the pure-Python reference.  Most models are built to stay finite;
a share of them gets non-finite or extreme values on purpose.
"""

import argparse
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pflik_ref as R  # noqa: E402

INF = float("inf")
NAN = float("nan")

# Rough budget of inner-loop operations per model for the reference.
COST_BUDGET = 300000

VARIANTS = (
    "nan_obs", "zero_sd", "underflow_sd", "overflow_sd", "tiny_sd",
    "negative_sd", "inf_coef", "nan_coef", "huge_value", "explosive_state",
    "explosive_quad", "zero_chol_shock", "signed_zeros", "subnormal",
    "inf_obs", "huge_obs",
)


def model_cost(n_particles, ns, nq, no, nt):
    nv = ns + nq
    per_particle = 2 * ns * ns + nv * nv * nq + 2 * nv * nq + no * nv \
        + 3 * no + ns + 8
    return n_particles * (nt + 1) * per_particle + nt * n_particles * 6


def pick_counts(rng):
    """Counts 0..8 each, with small sizes more likely than large ones."""
    def count():
        r = rng.random()
        if r < 0.12:
            return 0
        if r < 0.70:
            return rng.randint(1, 3)
        return rng.randint(4, 8)
    ns, nq, no, nt = count(), count(), count(), count()
    r = rng.random()
    if r < 0.12:
        npart = 1
    elif r < 0.6:
        npart = rng.randint(2, 12)
    else:
        npart = rng.randint(13, 60)
    while npart > 1 and model_cost(npart, ns, nq, no, nt) > COST_BUDGET:
        npart = max(1, npart * 2 // 3)
    return npart, ns, nq, no, nt


def rand_matrix(rng, rows, cols, scale):
    return [rng.uniform(-scale, scale) for _ in range(rows * cols)]


def contractive_matrix(rng, n, bound):
    """A random n x n matrix whose absolute row sums stay below bound."""
    if n == 0:
        return []
    a = rand_matrix(rng, n, n, 1.0)
    worst = 0.0
    for i in range(n):
        worst = max(worst, sum(abs(a[i + k * n]) for k in range(n)))
    f = bound / worst if worst > 0.0 else 0.0
    return [x * f for x in a]


def simulate_observations(rng, ns, nq, no, nt, blocks):
    """Data from one path of the model (ordinary floats, overflow-tolerant)."""
    nv = ns + nq
    obs = [0.0] * (nt * no)
    x = [blocks["init_mean"][i] + rng.gauss(0.0, 1.0) for i in range(ns)]
    c = [0.0] * nq
    tm, sl = blocks["trans_matrix"], blocks["shock_loading"]
    tc = blocks["trans_const"]
    try:
        z = [0.0] * nq + x
        c = R.quad_map(nv, nq, blocks["quad_const"], blocks["quad_linear"],
                       blocks["quad_hessian"], z)
        for t in range(nt):
            e = [rng.gauss(0.0, 1.0) for _ in range(ns)]
            x = [tc[i] + sum(tm[i + k * ns] * x[k] for k in range(ns))
                 + sum(sl[i + k * ns] * e[k] for k in range(ns))
                 for i in range(ns)]
            z = c + x
            c = R.quad_map(nv, nq, blocks["quad_const"],
                           blocks["quad_linear"], blocks["quad_hessian"], z)
            z = c + x
            for i in range(no):
                sd = blocks["obs_noise_scale"][i + i * no]
                y = blocks["obs_const"][i] + sum(
                    blocks["obs_loading"][i + k * no] * z[k]
                    for k in range(nv)) + sd * rng.gauss(0.0, 1.0)
                if not math.isfinite(y):
                    y = rng.gauss(0.0, 2.0)
                obs[t + i * nt] = y
    except (OverflowError, ValueError):
        obs = [rng.gauss(0.0, 2.0) for _ in range(nt * no)]
    return obs


def base_blocks(rng, ns, nq, no, nt):
    nv = ns + nq
    b = {}
    b["trans_const"] = rand_matrix(rng, ns, 1, 0.5)
    b["trans_matrix"] = contractive_matrix(rng, ns, rng.uniform(0.0, 0.95))
    b["shock_loading"] = rand_matrix(rng, ns, ns, 0.8)
    b["obs_const"] = rand_matrix(rng, no, 1, 1.0)
    b["obs_loading"] = rand_matrix(rng, no, nv, 1.0)
    # Only the diagonal is read; the rest is noise that must be ignored.
    nsc = rand_matrix(rng, no, no, 5.0)
    for i in range(no):
        nsc[i + i * no] = rng.uniform(0.3, 2.5)
    b["obs_noise_scale"] = nsc
    b["quad_const"] = rand_matrix(rng, nq, 1, 0.5)
    ql = rand_matrix(rng, nq, nv, 0.6 / max(nv, 1))
    # Keep the feedback of the quadratic block on itself contractive.
    for k in range(nq):
        for j in range(nq):
            ql[k + j * nq] *= 0.5
    b["quad_linear"] = ql
    b["quad_hessian"] = rand_matrix(rng, nv, nv * nq, 0.08 / max(nv, 1))
    b["init_mean"] = rand_matrix(rng, ns, 1, 1.0)
    b["init_chol"] = rand_matrix(rng, ns, ns, 1.0)
    if ns and rng.random() < 0.5:
        # A lower-triangular factor, as a caller would usually pass.
        ic = b["init_chol"]
        for i in range(ns):
            for k in range(i + 1, ns):
                ic[i + k * ns] = 0.0
    b["observations"] = simulate_observations(rng, ns, nq, no, nt, b)
    return b


def nonempty(b, names):
    return [n for n in names if len(b[n]) > 0]


def apply_variant(rng, variant, ns, nq, no, nt, b):
    """Give the model one kind of non-finite or extreme value.

    Returns False when the variant does not fit the model's shape.
    """
    diag = [i + i * no for i in range(no)]
    if variant == "nan_obs":
        if not b["observations"]:
            return False
        for _ in range(rng.randint(1, 3)):
            b["observations"][rng.randrange(len(b["observations"]))] = NAN
    elif variant == "inf_obs":
        if not b["observations"]:
            return False
        b["observations"][rng.randrange(len(b["observations"]))] = \
            rng.choice((INF, -INF))
    elif variant == "huge_obs":
        if not b["observations"]:
            return False
        b["observations"][rng.randrange(len(b["observations"]))] = \
            rng.choice((1e200, -1e200, 1.7976931348623157e308, 1e155))
    elif variant == "zero_sd":
        if no == 0:
            return False
        b["obs_noise_scale"][rng.choice(diag)] = rng.choice((0.0, -0.0))
    elif variant == "underflow_sd":
        if no < 2:
            return False
        i, j = rng.sample(diag, 2)
        b["obs_noise_scale"][i] = 1e-200
        b["obs_noise_scale"][j] = 1e-200
        if rng.random() < 0.5:
            for t in range(nt):
                # Observations that match the constant exactly.
                for s in range(no):
                    b["observations"][t + s * nt] = b["obs_const"][s]
            b["obs_loading"] = [0.0] * len(b["obs_loading"])
    elif variant == "overflow_sd":
        if no < 2:
            return False
        i, j = rng.sample(diag, 2)
        b["obs_noise_scale"][i] = 1e200
        b["obs_noise_scale"][j] = 1e200
    elif variant == "tiny_sd":
        if no == 0:
            return False
        b["obs_noise_scale"][rng.choice(diag)] = rng.choice((1e-160, 1e-300))
    elif variant == "negative_sd":
        if no == 0:
            return False
        for i in rng.sample(diag, rng.randint(1, len(diag))):
            b["obs_noise_scale"][i] = -b["obs_noise_scale"][i]
    elif variant in ("inf_coef", "nan_coef"):
        names = nonempty(b, ("trans_const", "trans_matrix", "shock_loading",
                             "obs_const", "obs_loading", "quad_const",
                             "quad_linear", "quad_hessian", "init_mean",
                             "init_chol"))
        if not names:
            return False
        name = rng.choice(names)
        val = NAN if variant == "nan_coef" else rng.choice((INF, -INF))
        b[name][rng.randrange(len(b[name]))] = val
    elif variant == "huge_value":
        names = nonempty(b, ("trans_const", "init_mean", "quad_const",
                             "quad_hessian", "obs_loading", "init_chol"))
        if not names:
            return False
        name = rng.choice(names)
        b[name][rng.randrange(len(b[name]))] = rng.choice(
            (1e300, -1e300, 1e154, -1e160, 1.7976931348623157e308))
    elif variant == "explosive_state":
        if ns == 0:
            return False
        b["trans_matrix"] = [x * rng.uniform(3.0, 40.0) * ns
                             for x in b["trans_matrix"]]
        for i in range(ns):
            b["trans_matrix"][i + i * ns] = rng.choice((1e3, -1e4, 1e40))
    elif variant == "explosive_quad":
        if nq == 0:
            return False
        b["quad_hessian"] = [x * 1e4 for x in b["quad_hessian"]]
        b["quad_const"] = [x + 10.0 for x in b["quad_const"]]
    elif variant == "zero_chol_shock":
        b["init_chol"] = [0.0] * len(b["init_chol"])
        if rng.random() < 0.5:
            b["shock_loading"] = [0.0] * len(b["shock_loading"])
    elif variant == "signed_zeros":
        for name in ("trans_const", "init_mean", "obs_const", "quad_const",
                     "observations", "obs_loading"):
            b[name] = [rng.choice((0.0, -0.0)) for _ in b[name]]
    elif variant == "subnormal":
        names = nonempty(b, ("observations", "init_mean", "obs_loading",
                             "quad_linear", "trans_const"))
        if not names:
            return False
        name = rng.choice(names)
        b[name][rng.randrange(len(b[name]))] = rng.choice(
            (5e-324, -5e-324, 2.2250738585072e-310, 1e-310))
    else:
        raise ValueError(variant)
    return True


def pack(seed_value, npart_value, counts_values, b, extra=()):
    """The packed vector: header values as given, then the twelve blocks."""
    v = [float(seed_value), float(npart_value)] + [float(x)
                                                    for x in counts_values]
    for name in R.BLOCK_NAMES:
        v.extend(b[name])
    v.extend(extra)
    return v


def pick_seed(rng):
    r = rng.random()
    if r < 0.05:
        return rng.choice((0, -1, 2147483647, -2147483648))
    if r < 0.4:
        return -rng.randint(1, 2 ** 31)
    return rng.randint(0, 2 ** 31 - 1)


def header_value(rng, n):
    """A header value that truncates toward zero to n."""
    r = rng.random()
    if r < 0.85:
        return float(n)
    if n == 0:
        return rng.choice((0.5, -0.5, 0.999, -0.0))
    return n + rng.choice((0.25, 0.5, 0.9, 0.999999))


def one_model(rng, index):
    npart, ns, nq, no, nt = pick_counts(rng)
    b = base_blocks(rng, ns, nq, no, nt)
    tags = []
    if rng.random() < 0.3:
        for _ in range(rng.randint(1, 2)):
            variant = rng.choice(VARIANTS)
            if apply_variant(rng, variant, ns, nq, no, nt, b):
                tags.append(variant)
    seed = pick_seed(rng)
    seed_value = float(seed)
    if rng.random() < 0.1:
        # A fractional seed truncates toward zero.
        seed_value = seed + (0.7 if seed >= 0 else -0.7)
        if not (-2147483648 <= math.trunc(seed_value) <= 2147483647):
            seed_value = float(seed)
        tags.append("fractional_seed")
    extra = ()
    if rng.random() < 0.08:
        extra = [rng.choice((NAN, INF, 1.0, -3.5)) for _ in
                 range(rng.randint(1, 5))]
        tags.append("trailing")
    counts = [header_value(rng, n) for n in (ns, nq, no, nt)]
    v = pack(seed_value, header_value(rng, npart), counts, b, extra)
    name = "m%04d_N%d_s%d_q%d_o%d_T%d" % (index, npart, ns, nq, no, nt)
    if tags:
        name += "_" + "+".join(tags)
    return name, v


def fixed_models():
    """A few hand-shaped models at the corners of the count ranges."""
    rng = random.Random(12345)
    out = []
    shapes = [
        (1, 0, 0, 0, 0), (1, 0, 0, 0, 3), (5, 0, 0, 2, 4), (3, 2, 0, 0, 2),
        (4, 0, 2, 1, 3), (1, 8, 0, 1, 8), (7, 1, 1, 1, 1), (1, 1, 1, 1, 8),
        (60, 1, 0, 1, 2), (2, 8, 0, 8, 1), (3, 0, 8, 2, 2), (0, 2, 1, 1, 0),
        (9, 3, 2, 8, 0),
    ]
    for i, (npart, ns, nq, no, nt) in enumerate(shapes):
        b = base_blocks(rng, ns, nq, no, nt)
        name = "fixed%02d_N%d_s%d_q%d_o%d_T%d" % (i, npart, ns, nq, no, nt)
        out.append((name, pack(rng.randint(-100, 100), npart,
                               (ns, nq, no, nt), b)))
    return out


def models(seed, count):
    """``count`` (name, vector) pairs, the same for the same seed."""
    rng = random.Random(seed)
    out = fixed_models()[:count]
    i = len(out)
    while len(out) < count:
        out.append(one_model(rng, i))
        i += 1
    return out


def malformed_models(seed=0):
    """(name, vector) pairs at and beyond the edges of the input rules."""
    rng = random.Random(seed)
    out = []
    # A small valid model to break in different ways.
    ns, nq, no, nt, npart = 1, 1, 2, 2, 3
    b = base_blocks(rng, ns, nq, no, nt)
    good = pack(7, npart, (ns, nq, no, nt), b)
    out.append(("valid_base", list(good)))
    for n in range(6):
        out.append(("short_len%d" % n, good[:n]))
    out.append(("short_by_one", good[:-1]))
    out.append(("short_by_many", good[:10]))
    for p in range(6):
        for bad, label in ((NAN, "nan"), (INF, "inf"), (-INF, "neginf")):
            v = list(good)
            v[p] = bad
            out.append(("header%d_%s" % (p + 1, label), v))
        for bad, label in ((2147483648.0, "2p31"),
                           (-2147483649.0, "m2p31m1"), (1e300, "1e300"),
                           (-1e19, "m1e19")):
            v = list(good)
            v[p] = bad
            out.append(("header%d_%s" % (p + 1, label), v))
    for p in range(1, 6):
        for bad in (-1.0, -1.5, -2147483648.0):
            v = list(good)
            v[p] = bad
            out.append(("count%d_negative_%g" % (p + 1, bad), v))
    # Values at the edge of the 32-bit range are accepted.
    for s in (2147483647.9, -2147483648.9, -0.5, 0.5):
        v = list(good)
        v[0] = s
        out.append(("seed_edge_%r" % s, v))
    # n_vars beyond the 32-bit range.
    v = list(good)
    v[2], v[3] = 2147483647.0, 1.0
    out.append(("n_vars_overflow", v))
    v = list(good)
    v[2], v[3] = 1073741824.0, 1073741824.0
    out.append(("n_vars_overflow_halves", v))
    # Counts whose required length does not fit in 32 bits; in 32-bit
    # arithmetic the length would wrap around to something small.
    out.append(("required_wraps_to_6",
                [0.0, 1.0, 0.0, 0.0, 65536.0, 65535.0]))
    out.append(("required_beyond_int32",
                [0.0, 1.0, 0.0, 0.0, 1.0, 2147483647.0] + [0.0] * 20))
    out.append(("huge_states_short", [0.0, 1.0, 46341.0, 0.0, 0.0, 0.0]))
    out.append(("n_vars_max_length_overflow",
                [0.0, 1.0, 2147483646.0, 1.0, 0.0, 0.0] + [0.0] * 10))
    # No particles.
    for zero in (0.0, 0.7, -0.7, -0.0):
        v = list(good)
        v[1] = zero
        out.append(("no_particles_%r" % zero, v))
    # No particles and no periods is fine: an empty result.
    v = [3.0, 0.0, 1.0, 0.0, 1.0, 0.0] + [0.5, 0.9, 1.0, 0.0, 1.0, 1.0,
                                          0.0, 1.0]
    out.append(("no_particles_no_periods", v))
    # Several faults at once.
    v = list(good)
    v[1], v[4] = -1.0, NAN
    out.append(("negative_and_nan", v))
    v = list(good)
    v[1], v[5] = 0.0, 1.0
    out.append(("no_particles_short", v[:8]))
    v = list(good)
    v[2] = -3.0
    out.append(("negative_short", v[:7]))
    out.append(("all_zero_header", [0.0] * 6))
    out.append(("all_zero_header_trailing", [0.0] * 6 + [NAN, 1.0]))
    return out


def write_vector(path, v):
    with open(path, "w") as fh:
        line = []
        for i, x in enumerate(v):
            line.append(R.format_double(x))
            if len(line) == 8:
                fh.write(" ".join(line) + "\n")
                line = []
        if line:
            fh.write(" ".join(line) + "\n")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="output directory")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--malformed", action="store_true",
                    help="also write the malformed vectors (bad_*.txt)")
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "index.txt"), "w") as idx:
        for i, (name, v) in enumerate(models(args.seed, args.count)):
            fname = "model_%04d.txt" % i
            write_vector(os.path.join(args.out, fname), v)
            idx.write("%s %s\n" % (fname, name))
        if args.malformed:
            for i, (name, v) in enumerate(malformed_models(args.seed)):
                fname = "bad_%03d.txt" % i
                write_vector(os.path.join(args.out, fname), v)
                idx.write("%s %s\n" % (fname, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())

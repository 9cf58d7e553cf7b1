#!/usr/bin/env python3
"""pflik-cli's guided proposal against the NumPy implementation guided_ref.

    python3 compare_guided_cli.py --cli build/pflik-cli

Over a table of model shapes and proposal settings, runs
``pflik-cli --proposal guided --iterations K --defensive A --uniforms U``
on uniforms drawn here and requires every period's contribution to agree
with guided_ref.guided_filter to 1e-12 relative (NaN with NaN). Every
path and thread count must print the same digits, bootstrap named
explicitly the digits of the default, and bad values of the three options
must fail with pflik:cli:usage. Exits 1 on any failure.

The tolerance holds where W is well conditioned: with measurement errors
of 0.1 % and one observation of three shocks, two sound routes to m in
NumPy (through L, or solving with W) already differ by 7e-12 relative, so
the small-noise case here keeps two observations of two shocks.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import guided_ref as G  # noqa: E402

TOLERANCE = 1e-12

# name, n_states, n_quad, n_obs, n_periods, n_particles, iterations,
# defensive, variant
CASES = [
    ("one_state", 1, 1, 1, 6, 20, 1, 0.0, ""),
    ("no_quadratic_block", 2, 0, 2, 6, 20, 1, 0.0, ""),
    ("rank_deficient_loading", 3, 1, 2, 6, 20, 1, 0.0, "rank_deficient"),
    ("nan_observation_periods", 2, 1, 2, 8, 15, 1, 0.0, "nan_obs"),
    ("linearised_at_zero", 2, 2, 3, 5, 15, 0, 0.0, ""),
    ("two_iterations_more_obs", 3, 2, 4, 5, 12, 2, 0.0, ""),
    ("three_iterations", 2, 2, 3, 5, 15, 3, 0.0, ""),
    ("small_noise", 2, 1, 2, 6, 20, 1, 0.0, "small_noise"),
    ("defensive", 2, 1, 2, 6, 20, 1, 0.3, ""),
    ("defensive_high_iterated", 2, 2, 2, 5, 20, 2, 0.9, ""),
    ("defensive_no_quadratic_block", 3, 0, 1, 5, 20, 0, 0.5, ""),
    ("no_observations", 2, 1, 0, 4, 10, 1, 0.0, ""),
    ("no_states", 0, 1, 1, 4, 10, 1, 0.2, ""),
]


def build_model(rng, ns, nq, no, nt, variant):
    nv = ns + nq
    A = rng.uniform(-1, 1, (ns, ns))
    if ns:
        A *= 0.8 / max(1.0, np.abs(A).sum(axis=1).max())
    B = rng.uniform(-0.6, 0.6, (ns, ns))
    if variant == "rank_deficient" and ns >= 3:
        B[:, 2] = 0.5 * B[:, 0] - B[:, 1]
        B[1, :] = 0.0
    sd = rng.uniform(0.05, 0.3, no)
    if variant == "small_noise":
        sd = rng.uniform(1e-3, 3e-3, no)
    model = {
        "trans_const": rng.uniform(-0.2, 0.2, ns), "trans_matrix": A, "shock_loading": B,
        "obs_const": rng.uniform(-0.5, 0.5, no), "obs_loading": rng.uniform(-1, 1, (no, nv)),
        "obs_noise_scale": np.diag(sd) + np.triu(rng.uniform(-1, 1, (no, no)), 1),
        "quad_const": rng.uniform(-0.1, 0.1, nq),
        "quad_linear": rng.uniform(-0.5, 0.5, (nq, nv)),
        "quad_hessian": rng.uniform(-0.3, 0.3, (nv, nv * nq)),
        "init_mean": rng.uniform(-0.3, 0.3, ns),
        "init_chol": np.tril(rng.uniform(-0.4, 0.4, (ns, ns))),
        "observations": np.zeros((nt, no)),
    }
    x, c = model["init_mean"].copy(), np.zeros(nq)
    for t in range(nt):
        x = model["trans_const"] + A @ x + B @ rng.standard_normal(ns)
        c = G.quad_values(model, np.concatenate([c, x]))
        model["observations"][t] = (model["obs_const"] + model["obs_loading"] @ np.concatenate([c, x])
                                    + sd * rng.standard_normal(no))
    if variant == "nan_obs" and nt >= 6 and no >= 2:
        model["observations"][1, :] = np.nan
        model["observations"][4, 1] = np.nan
    return model


def write_numbers(path, values):
    with open(path, "w") as f:
        f.write("\n".join(repr(float(v)) for v in values) + "\n")


def run_cli(cli, args):
    p = subprocess.run([cli] + args, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def agree(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= TOLERANCE * abs(b)


def check_case(cli, tmp, index, case, failures):
    name, ns, nq, no, nt, n_part, iterations, alpha, variant = case
    rng = np.random.default_rng(1000 + index)
    model = build_model(rng, ns, nq, no, nt, variant)
    uniforms = rng.uniform(0.0, 1.0, ns * n_part * (nt + 1) + nt)
    vector_file = os.path.join(tmp, name + ".txt")
    uniforms_file = os.path.join(tmp, name + "_u.txt")
    write_numbers(vector_file, G.pack(model, 7, n_part))
    write_numbers(uniforms_file, uniforms)
    expected = G.guided_filter(model, n_part, uniforms, iterations, alpha)
    options = ["--proposal", "guided", "--iterations", str(iterations),
               "--defensive", repr(alpha), "--uniforms", uniforms_file]
    outputs = {}
    for path in (["--plain"], ["--path", "auto"], ["--path", "baseline", "--threads", "3"]):
        rc, out, err = run_cli(cli, options + path + [vector_file])
        if rc != 0:
            failures.append("%s %s: exit %d: %s" % (name, path, rc, err.strip()))
            return
        outputs[" ".join(path)] = out
    if len(set(outputs.values())) != 1:
        failures.append("%s: the paths print different digits" % name)
    got = [float(line) for line in outputs["--plain"].split()]
    if len(got) != nt:
        failures.append("%s: %d values for %d periods" % (name, len(got), nt))
        return
    for t, (g, e) in enumerate(zip(got, expected)):
        if not agree(g, e):
            failures.append("%s period %d: cli %r, reference %r" % (name, t + 1, g, e))
    if variant == "nan_obs" and not all(math.isnan(got[t]) for t in (1, 4)):
        failures.append("%s: the NaN periods are not NaN" % name)
    if not any(math.isfinite(g) for g in got):
        failures.append("%s: no finite period" % name)


def check_bootstrap_named(cli, tmp, failures):
    vector_file = os.path.join(tmp, "one_state.txt")
    plain = run_cli(cli, [vector_file])
    named = run_cli(cli, ["--proposal", "bootstrap", "--iterations", "3", "--defensive", "0.5",
                          vector_file])
    if plain[0] != 0 or plain != named:
        failures.append("--proposal bootstrap does not print the default's digits")


BAD_OPTIONS = [
    ["--proposal", "Guided"], ["--proposal", ""], ["--iterations", "4"],
    ["--iterations", "-1"], ["--iterations", "1.5"], ["--defensive", "1"],
    ["--defensive", "-0.1"], ["--defensive", "nan"], ["--defensive", "0.5x"],
    ["--iterations"],
]


def check_bad_options(cli, tmp, failures):
    vector_file = os.path.join(tmp, "one_state.txt")
    for bad in BAD_OPTIONS:
        rc, out, err = run_cli(cli, ["--proposal", "guided"] + bad + [vector_file])
        if rc != 2 or out or not err.startswith("pflik-cli: pflik:cli:usage: " + bad[0]):
            failures.append("%s: exit %d, stderr %r" % (" ".join(bad), rc, err))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    args = parser.parse_args(argv)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for index, case in enumerate(CASES):
            check_case(args.cli, tmp, index, case, failures)
        check_bootstrap_named(args.cli, tmp, failures)
        check_bad_options(args.cli, tmp, failures)
    for f in failures:
        print("FAIL " + f)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Bit-for-bit comparison of pflik-cli's --resample, --uniforms and --stream
with the Python reference filter.

    python3 compare_options_cli.py --cli build/pflik-cli [--count N]
                                   [--seed S] [--keep DIR] [--verbose]

Models: a table of fixed shapes (n_quad = 0, d = 1 both ways, d = 2, 3, 10,
20, 66, a cloud of equal particles, a cloud that reaches +-Inf next to
finite values, one that turns NaN, a NaN observation in a middle period)
plus ``count`` generated models.  For
each fixed model, on every path (plain, baseline, and avx2 / avx512 where
the CPU has them) and on 1 and 3 threads:

* ``--resample hilbert``                  = reference, hilbert order;
* ``--uniforms U`` (random, in (0, 1))    = reference with U, index order;
* ``--uniforms U --resample hilbert``     = reference with U, hilbert order;
* ``--uniforms S`` (S = the reference's stream) = the default run, and with
  ``--resample hilbert`` the seeded hilbert run;
* ``--resample index``                    = the default run;

and once per model ``--stream`` prints the reference's stream.  Generated
models run one of these modes each on a rotating path and thread count.
Refused uniforms (wrong length, 0, 1, NaN, out of range) must exit 2 with
``pflik-cli: pflik:badUniforms:`` naming the first offending position.

Every value is compared bit for bit (any two NaNs equal, the sign of zero
counts).  Prints each failure with the first differing period, then
``P passed, F failed``; exits 1 if anything failed.
"""

import argparse
import math
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))

import gen_models as G  # noqa: E402
import pflik_ref as R  # noqa: E402
import pflik_testing as T  # noqa: E402

TIMEOUT_S = 60
INF, NAN = R.INF, R.NAN


def describe(x):
    return "%s (%s)" % (float.hex(x), R.format_double(x))


def write_values(path, values):
    with open(path, "w") as fh:
        for i in range(0, len(values), 6):
            fh.write(" ".join(R.format_double(x)
                              for x in values[i:i + 6]) + "\n")


def pack(seed, n, ns, nq, no, nt, blocks):
    b = {}
    for name, size in zip(R.BLOCK_NAMES, R.block_sizes(ns, nq, no, nt)):
        b[name] = [float(x) for x in blocks.get(name, [0.0] * size)]
        assert len(b[name]) == size, name
    return G.pack(seed, n, (ns, nq, no, nt), b)


def shaped(rng, seed, n, ns, nq, no, nt, change=None):
    b = G.base_blocks(rng, ns, nq, no, nt)
    if change:
        change(b)
    return G.pack(seed, n, (ns, nq, no, nt), b)


def no_spread(b):
    b["init_chol"] = [0.0] * len(b["init_chol"])
    b["shock_loading"] = [0.0] * len(b["shock_loading"])


def no_shocks(b):
    b["shock_loading"] = [0.0] * len(b["shock_loading"])


def nan_in_period_3(b):
    b["observations"][2] = NAN


def divergent(quad_const, obs_seed, periods=14):
    """c <- c^2 + quad_const + 0.15 x^2 beside an AR(1) state: particles
    whose c passes about 1 run off to +Inf within a few periods (weight 0
    once there, c being loaded with 1e-320); with quad_const 0.6 every
    particle does and the cloud turns NaN."""
    orng = random.Random(obs_seed)
    return pack(obs_seed, 10, 1, 1, 1, periods, {
        "trans_matrix": [0.5], "shock_loading": [1.0],
        "obs_loading": [1e-320, 1.0], "obs_noise_scale": [1.0],
        "quad_const": [quad_const], "quad_hessian": [1.0, 0.0, 0.0, 0.15],
        "observations": [orng.gauss(0.0, 1.0) for _ in range(periods)],
        "init_chol": [1.0]})


def cloud_events(v):
    """(periods with +-Inf beside finite values of finite sd > 0, periods
    with a NaN in the cloud) in the reference's hilbert run."""
    trace = []
    m = R.unpack(v)
    R.particle_filter(m, trace, resample="hilbert")
    n, d = m["n_particles"], m["n_vars"]
    inf_top = nan = 0
    for e in trace[:-1]:
        c = e["cloud"]
        for r in range(d):
            row = [c[r + j * d] for j in range(n)]
            _, sd = R.coordinate_moments(row)
            if 0.0 < sd < INF and any(abs(x) == INF for x in row):
                inf_top += 1
            if any(x != x for x in row):
                nan += 1
    return inf_top, nan


def fixed_cases():
    """(name, vector) pairs of the shapes every path and mode runs."""
    rng = random.Random(2024)
    out = []
    # (particles, n_states, n_quad, n_obs, n_periods)
    for npart, ns, nq, no, nt in (
            (8, 2, 0, 2, 5),      # n_quad = 0
            (9, 1, 0, 1, 6),      # d = 1 (a state)
            (7, 0, 1, 1, 4),      # d = 1 (a quadratic value, no draws)
            (11, 1, 1, 2, 6),     # d = 2
            (12, 2, 0, 1, 6),     # d = 2 without quadratic block
            (10, 2, 1, 2, 5),     # d = 3
            (6, 8, 2, 3, 4),      # d = 10
            (5, 16, 4, 2, 3),     # d = 20
            (4, 66, 0, 2, 3),     # d = 66 > 64: one bit a coordinate
            (1, 2, 1, 1, 3),      # one particle
            (3, 0, 0, 1, 3)):     # d = 0
        out.append(("N%d_s%d_q%d_o%d_T%d" % (npart, ns, nq, no, nt),
                    shaped(rng, rng.randint(-1000, 1000), npart, ns, nq, no,
                           nt)))
    out.append(("ties_all_equal", shaped(rng, 5, 8, 2, 1, 1, 4, no_spread)))
    out.append(("ties_after_resampling",
                shaped(rng, 6, 9, 2, 1, 2, 5, no_shocks)))
    for k in range(40):
        v = divergent(0.1, k)
        if cloud_events(v)[0] > 0:
            out.append(("inf_beside_finite_%d" % k, v))
            break
    out.append(("nan_cloud", divergent(0.6, 0)))
    # Some generated variants with non-finite or extreme values.
    for variant, shape in (("explosive_quad", (6, 2, 2, 2, 4)),
                           ("huge_value", (6, 2, 1, 2, 4)),
                           ("inf_coef", (5, 2, 1, 1, 3)),
                           ("nan_obs", (6, 1, 1, 2, 4)),
                           ("signed_zeros", (6, 2, 1, 2, 4))):
        npart, ns, nq, no, nt = shape
        b = G.base_blocks(rng, ns, nq, no, nt)
        G.apply_variant(rng, variant, ns, nq, no, nt, b)
        out.append((variant, G.pack(rng.randint(0, 99), npart,
                                    (ns, nq, no, nt), b)))
    # A NaN observation in period 3 of 6 between finite ones: the periods
    # after it start from copies of particle 1 in either order.
    for npart, ns, nq in ((40, 1, 0), (300, 2, 1)):
        out.append(("nan_period_3_N%d_d%d" % (npart, ns + nq),
                    shaped(rng, 7, npart, ns, nq, 1, 6, nan_in_period_3)))
    return out


def random_uniforms(rng, n):
    """n values in (0, 1), a few of them at the edges of the interval."""
    edges = (5e-324, 1e-300, 2.0 ** -53, 0.5, 1.0 - 2.0 ** -53)
    out = []
    for _ in range(n):
        if rng.random() < 0.05:
            out.append(rng.choice(edges))
        else:
            x = rng.random()
            out.append(x if x > 0.0 else 0.5)
    return out


class Runner:
    def __init__(self, cli, workdir, verbose):
        self.cli = cli
        self.workdir = workdir
        self.verbose = verbose
        self.passed = 0
        self.failed = 0
        self.files = 0

    def file(self, values):
        self.files += 1
        path = os.path.join(self.workdir, "f%05d.txt" % self.files)
        write_values(path, values)
        return path

    def run(self, args):
        try:
            return T.run(self.cli, args, timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return None, "", "timed out after %d s" % TIMEOUT_S

    def fail(self, label, lines):
        self.failed += 1
        print("FAIL %s: %s" % (label, lines[0]))
        if self.verbose:
            for ln in lines[1:]:
                print("    " + ln)

    def expect_values(self, label, args, want):
        rc, out, err = self.run(args)
        if rc != 0:
            self.fail(label, ["exit status %r; stderr %r" % (rc, err[:300])])
            return
        try:
            got = [float(ln) for ln in out.split()]
        except ValueError:
            self.fail(label, ["unparsable output %r" % out[:200]])
            return
        diff = []
        if len(got) != len(want):
            diff.append("%d values, want %d" % (len(got), len(want)))
        for t in range(min(len(got), len(want))):
            if not R.same_double(got[t], want[t]):
                diff.append("value %d: cli %s  reference %s"
                            % (t + 1, describe(got[t]), describe(want[t])))
        if diff:
            self.fail(label + " [pflik-cli %s]" % " ".join(args), diff)
        else:
            self.passed += 1

    def expect_refusal(self, label, args, identifier, fragment=None):
        rc, out, err = self.run(args)
        prefix = "pflik-cli: %s: " % identifier
        ok = rc == 2 and out == "" and err.startswith(prefix)
        if ok and fragment is not None:
            ok = fragment in err
        if ok:
            self.passed += 1
        else:
            self.fail(label, ["exit %r, stdout %r, stderr %r (want %s%s)"
                              % (rc, out[:80], err[:300], prefix,
                                 " ... %s" % fragment if fragment else "")])

    def expect(self, label, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.fail(label, [detail or "failed"])


def available_paths(runner, vec_path):
    paths = ["plain", "baseline"]
    for p in ("avx2", "avx512"):
        rc, _, err = runner.run(["--path", p, vec_path])
        if rc == 0:
            paths.append(p)
        elif "pflik:unsupportedPath" not in err:
            runner.fail("path %s probe" % p, ["exit %r: %r" % (rc, err[:200])])
    return paths


def reference_runs(v, rng):
    s = R.stream(v)
    u = random_uniforms(rng, len(s))
    return {
        "stream": s, "uniforms": u,
        "index": R.pflik(v),
        "hilbert": R.pflik(v, resample="hilbert"),
        "u_index": R.pflik(v, uniforms=u),
        "u_hilbert": R.pflik(v, uniforms=u, resample="hilbert"),
    }


def modes(vec, ufile, sfile, ref):
    """(mode name, CLI arguments before the file, expected values)."""
    return [
        ("hilbert", ["--resample", "hilbert"], ref["hilbert"]),
        ("uniforms", ["--uniforms", ufile], ref["u_index"]),
        ("uniforms+hilbert", ["--resample", "hilbert", "--uniforms", ufile],
         ref["u_hilbert"]),
        ("stream_as_uniforms", ["--uniforms", sfile], ref["index"]),
        ("stream_as_uniforms+hilbert", ["--uniforms", sfile, "--resample",
                                        "hilbert"], ref["hilbert"]),
        ("index", ["--resample", "index"], ref["index"]),
    ]


def refusals(runner, name, vec, n):
    """Uniform files the CLI must refuse, for a model drawing n uniforms."""
    good = [0.5] * n
    cases = [("short", good[:-1], None), ("long", good + [0.5], None)]
    for label, pos, bad in (("zero", 1, 0.0), ("one", n, 1.0),
                            ("nan", max(1, n // 2), NAN),
                            ("above", 2, 1.5), ("negative", 3, -1e-300),
                            ("inf", 2, INF)):
        if pos > n:
            continue
        u = list(good)
        u[pos - 1] = bad
        if pos < n:
            u[-1] = 2.0     # a later offender: the first must be named
        cases.append((label, u, "uniform %d " % pos))
    for label, u, fragment in cases:
        runner.expect_refusal("%s: uniforms %s" % (name, label),
                              ["--uniforms", runner.file(u), vec],
                              "pflik:badUniforms", fragment)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", required=True, help="path to pflik-cli")
    ap.add_argument("--count", type=int, default=60,
                    help="generated models besides the fixed table")
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--keep", help="keep the files in this directory")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)
    if not os.path.exists(args.cli):
        sys.stderr.write("compare_options_cli: %s does not exist\n" % args.cli)
        return 2
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        workdir, tmp = args.keep, None
    else:
        tmp = tempfile.TemporaryDirectory(prefix="pflik_opts_")
        workdir = tmp.name
    runner = Runner(args.cli, workdir, args.verbose)
    rng = random.Random(args.seed)

    rc, out, _ = runner.run(["--help"])
    for flag in ("--resample", "--uniforms", "--stream"):
        runner.expect("--help lists %s" % flag, flag in out)

    cases = fixed_cases()
    names = [n for n, _ in cases]
    runner.expect("a model reaches +-Inf beside finite values",
                  any(n.startswith("inf_beside_finite") for n in names))
    for name, v in cases:
        if name.startswith(("inf_beside", "nan_cloud", "explosive", "huge",
                            "inf_coef")):
            print("%s: periods with +-Inf beside finite values %d, with NaN "
                  "%d" % ((name,) + cloud_events(v)))
    probe = runner.file(cases[0][1])
    paths = available_paths(runner, probe)
    print("paths: %s" % " ".join(paths))

    differs_hilbert = differs_uniforms = 0
    for name, v in cases:
        vec = runner.file(v)
        ref = reference_runs(v, rng)
        ufile = runner.file(ref["uniforms"])
        sfile = runner.file(ref["stream"])
        if not all(R.same_double(a, b) for a, b in
                   zip(ref["hilbert"], ref["index"])):
            differs_hilbert += 1
        if not all(R.same_double(a, b) for a, b in
                   zip(ref["u_index"], ref["index"])):
            differs_uniforms += 1
        runner.expect_values("%s: --stream" % name, ["--stream", vec],
                             ref["stream"])
        for path in paths:
            for threads in ("1", "3"):
                for mode, extra, want in modes(vec, ufile, sfile, ref):
                    runner.expect_values(
                        "%s: %s path %s threads %s" % (name, mode, path,
                                                      threads),
                        ["--path", path, "--threads", threads] + extra
                        + [vec], want)
    # The comparisons above can only catch a fault if the options change
    # the result: most fixed models must come out differently.
    runner.expect("hilbert order changes most fixed models",
                  differs_hilbert >= len(cases) // 2,
                  "%d of %d differ" % (differs_hilbert, len(cases)))
    runner.expect("supplied uniforms change most fixed models",
                  differs_uniforms >= len(cases) // 2,
                  "%d of %d differ" % (differs_uniforms, len(cases)))

    # Refused uniforms, on two shapes.
    for name, v in cases[:2]:
        refusals(runner, name, runner.file(v), len(R.stream(v)))
    rc, out, err = runner.run(["--resample", "hilbertx", probe])
    runner.expect("unknown resample order refused",
                  rc == 2 and out == "" and T.identifier(err) in
                  ("pflik:cli:usage", "pflik:badOption"),
                  "exit %r, stderr %r" % (rc, err[:200]))

    # Generated models: one mode each, rotating over paths and threads.
    combos = [(p, t) for p in paths for t in ("1", "3")]
    for i, (name, v) in enumerate(G.models(args.seed, args.count)):
        vec = runner.file(v)
        path, threads = combos[i % len(combos)]
        base = ["--path", path, "--threads", threads]
        try:
            m = R.unpack(v)
        except R.RefError as err:
            runner.expect_refusal("%s: hilbert" % name,
                                  base + ["--resample", "hilbert", vec],
                                  err.identifier)
            continue
        which = i % 3
        if which == 0:
            runner.expect_values("%s: hilbert" % name,
                                 base + ["--resample", "hilbert", vec],
                                 R.particle_filter(m, resample="hilbert"))
        else:
            u = random_uniforms(rng, R.stream_length(m))
            resample = "hilbert" if which == 2 else "index"
            runner.expect_values("%s: uniforms %s" % (name, resample),
                                 base + ["--uniforms", runner.file(u),
                                         "--resample", resample, vec],
                                 R.particle_filter(m, uniforms=u,
                                                   resample=resample))
        if i % 10 == 0:
            runner.expect_values("%s: --stream" % name, ["--stream", vec],
                                 R.seeded_stream(m))

    if tmp is not None:
        tmp.cleanup()
    print("%d passed, %d failed" % (runner.passed, runner.failed))
    return 1 if runner.failed else 0


if __name__ == "__main__":
    sys.exit(main())

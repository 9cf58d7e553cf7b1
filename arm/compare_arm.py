#!/usr/bin/env python3
"""Compares the aarch64 pflik-cli (run under qemu) with the x86-64 one.

    compare_arm.py --x86 build/pflik-cli
                   --arm "qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/pflik-cli"
                   --probe-x86 X86_PROBE --probe-arm "qemu-aarch64 ... ARM_PROBE"
                   [--bench-gen build/pflik-bench-gen] [--models DIR] [--jobs N]

First the two C libraries: arm/libm_probe, built for each machine, gives
the bits of exp, log and sqrt on the same --probe-count arguments per
function; the script compares them block by block and reports, per
function, how many arguments give other bits and an example. A difference
of sqrt (correctly rounded everywhere) is a fault.

Then the two CLIs, with the same arguments, on the benchmark workloads of
--bench-gen (made smaller, with a few of the CLI's options) and on every
DIR/*.txt (packed input vectors, as tests/reference/gen_models.py writes
them; DIR/index.txt, when present, names them).

Accepted input: both exit 0 with the same words of output; every number
agrees to 1e-10 relative, or is the same non-finite value, and every other
word (the header of --diagnostics) is the same. Rejected input: both exit 2
with the same "pflik-cli: <identifier>:" prefix and no output.

When the probe finds exp and log bit-identical on every argument, the
filter's arithmetic on the two machines is the same IEEE operations in the
same order on the same libm results, so every number must also be
bit-identical: a number within 1e-10 but with other bits is then a fault of
the aarch64 build (a contraction into fused multiply-add, a vector lane
computing something else) or a libm difference on an argument the probe
did not draw. When the probe finds a difference, such numbers are reported
as due to that function's last bits and accepted.

Prints every disagreement and a summary of how many values were
bit-identical; exits 1 on any fault.
"""

import argparse
import concurrent.futures
import math
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "common"))

import pflik_testing as T  # noqa: E402
from pflik_testing import bits, identifier  # noqa: E402

REL_TOL = 1e-10
TIMEOUT_S = 600
PROBE_FUNCTIONS = ("exp", "log", "sqrt")

# The benchmark workloads, cut down for the emulator: (name, generator
# arguments, CLI options). About 25 s of emulated time in all.
WORKLOADS = (
    ("dsge", ["dsge", "--particles", "1000"], []),
    ("dsge-hilbert", ["dsge", "--particles", "1000", "--periods", "50"],
     ["--resample", "hilbert"]),
    ("small-diagnostics", ["small", "--particles", "5000"], ["--diagnostics"]),
    ("wide", ["wide", "--particles", "300"], []),
)


def number(word):
    """The value of one output word, or None when it is not a number."""
    try:
        return float(word)
    except ValueError:
        return None


def same_bits(a, b):
    return (math.isnan(a) and math.isnan(b)) or bits(a) == bits(b)


# --- the C libraries ---------------------------------------------------------------

def probe_lines(command, args):
    p = subprocess.run(command + args, capture_output=True, text=True, timeout=TIMEOUT_S)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(command + args), p.returncode,
                                                   p.stderr.strip()))
    return p.stdout.splitlines()


def probe_function(x86, arm, f, count):
    """(differing arguments counted in up to 8 blocks, differing blocks,
    blocks, examples) for one function."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        a, b = pool.map(lambda c: probe_lines(c, [f, str(count)]), (x86, arm))
    if len(a) != len(b) or not a:
        raise RuntimeError("libm_probe %s: %d blocks on x86-64, %d on aarch64" % (f, len(a), len(b)))
    differing = [line.split()[0] for line, other in zip(a, b) if line != other]
    counted, examples = 0, []
    for block in differing[:8]:
        va = probe_lines(x86, [f, str(count), "--block", block])
        vb = probe_lines(arm, [f, str(count), "--block", block])
        for la, lb in zip(va, vb):
            if la != lb:
                counted += 1
                if len(examples) < 2:
                    xa, ya, xs, ys = la.split()
                    _, yb, _, yb_s = lb.split()
                    examples.append("%s(%s) = %s (0x%s) on x86-64, %s (0x%s) on aarch64"
                                    % (f, xs, ys, ya, yb_s, yb))
    return counted, len(differing), len(a), examples


def compare_libm(x86, arm, count):
    """Prints the probe's findings; returns (functions that differ, faults)."""
    differ, faults = [], []
    for f in PROBE_FUNCTIONS:
        counted, nd, nb, examples = probe_function(x86, arm, f, count)
        if nd == 0:
            print("libm %-4s: bit-identical on all %d arguments" % (f, count))
            continue
        more = "" if nd <= 8 else " (counted in the first 8 of them)"
        print("libm %-4s: %d of %d blocks of arguments differ, %d arguments%s"
              % (f, nd, nb, counted, more))
        for e in examples:
            print("    " + e)
        differ.append(f)
        if f == "sqrt":
            faults.append("sqrt differs, though IEEE 754 rounds it correctly")
    return differ, faults


# --- the CLIs -----------------------------------------------------------------------

def compare_case(x86, arm, args):
    """(problems, values, identical, close) for one run of both programs."""
    rc_x, out_x, err_x = T.run(x86, args, timeout=TIMEOUT_S)
    rc_a, out_a, err_a = T.run(arm, args, timeout=TIMEOUT_S)
    if rc_x != rc_a:
        return ["exit %d on x86-64, %d on aarch64 (%s | %s)"
                % (rc_x, rc_a, err_x.strip(), err_a.strip())], 0, 0, 0
    if rc_x == 2:
        id_x, id_a = identifier(err_x), identifier(err_a)
        if id_x is None or id_x != id_a or out_a != "":
            return ["rejected as %r on x86-64, %r on aarch64" % (id_x, id_a)], 0, 0, 0
        return [], 0, 0, 0
    if rc_x != 0:
        return ["exit %d on both: %s" % (rc_x, err_x.strip())], 0, 0, 0
    words_x, words_a = out_x.split(), out_a.split()
    if len(words_x) != len(words_a):
        return ["%d words on x86-64, %d on aarch64" % (len(words_x), len(words_a))], 0, 0, 0
    problems, values, identical, close = [], 0, 0, 0
    for i, (wx, wa) in enumerate(zip(words_x, words_a)):
        a, b = number(wx), number(wa)
        if a is None or b is None:
            if wx != wa:
                problems.append("word %d: %r on x86-64, %r on aarch64" % (i + 1, wx, wa))
            continue
        values += 1
        if not T.agree(a, b, REL_TOL):
            problems.append("value %d: %s on x86-64, %s on aarch64" % (values, wx, wa))
        elif wx == wa and same_bits(a, b):
            identical += 1
        else:
            close += 1
            problems.append("close: value %d: %s on x86-64, %s on aarch64" % (values, wx, wa))
    return problems, values, identical, close


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--x86", required=True, help="x86-64 pflik-cli command")
    ap.add_argument("--arm", required=True, help="aarch64 pflik-cli command")
    ap.add_argument("--probe-x86", required=True, help="x86-64 libm_probe command")
    ap.add_argument("--probe-arm", required=True, help="aarch64 libm_probe command")
    ap.add_argument("--probe-count", type=int, default=1 << 20,
                    help="arguments per function of the probe")
    ap.add_argument("--bench-gen", help="pflik-bench-gen (x86-64) for the workloads")
    ap.add_argument("--models", help="directory of packed input vectors (*.txt)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    x86, arm = shlex.split(args.x86), shlex.split(args.arm)

    print("--- exp, log and sqrt of the two C libraries")
    libm_differ, faults = compare_libm(shlex.split(args.probe_x86), shlex.split(args.probe_arm),
                                       args.probe_count)

    with tempfile.TemporaryDirectory() as tmp:
        groups = {"workloads": [], "models": []}
        if args.bench_gen:
            for name, gen, options in WORKLOADS:
                path = os.path.join(tmp, name + ".txt")
                with open(path, "w") as fh:
                    subprocess.run([args.bench_gen] + gen, stdout=fh, check=True)
                groups["workloads"].append((name + " " + " ".join(gen[1:] + options),
                                            options + [path]))
        if args.models:
            for f, name in T.model_files(args.models):
                groups["models"].append((("%s %s" % (f, name)).strip(),
                                         [os.path.join(args.models, f)]))
        cases = [(g, label, cli_args) for g in groups for label, cli_args in groups[g]]
        if not cases:
            print("no inputs to compare")
            return 1
        # The workloads, the long runs, are handed out first.
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
            futures = [pool.submit(compare_case, x86, arm, c[2]) for c in cases]
            results = [f.result() for f in futures]

    print("--- the CLIs on the same inputs")
    unexplained = []
    for g in groups:
        inputs = failed = values = identical = close = 0
        for (group, label, _), (problems, n, same, near) in zip(cases, results):
            if group != g:
                continue
            inputs += 1
            values += n
            identical += same
            close += near
            real = [p for p in problems if not p.startswith("close: ")]
            near_list = [p[len("close: "):] for p in problems if p.startswith("close: ")]
            if real:
                failed += 1
                print("FAIL %s" % label)
                for p in real[:5]:
                    print("    " + p)
            if near_list:
                print("not bit-identical: %s" % label)
                for p in near_list[:5]:
                    print("    " + p)
                if not libm_differ:
                    unexplained.append(label)
        if inputs:
            print("%s: %d inputs, %d disagree; %d values, %d bit-identical, %d within %g "
                  "relative only" % (g, inputs, failed, values, identical, close, REL_TOL))
        if failed:
            faults.append("%d %s disagree" % (failed, g))
    if unexplained:
        faults.append("%d inputs give other bits although exp and log agree on every probed "
                      "argument" % len(unexplained))
    elif any(r[3] for r in results):
        print("the values that are not bit-identical come from the last bits of: %s"
              % ", ".join(libm_differ))
    for f in faults:
        print("FAULT: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Bit-for-bit comparison of pflik-cli with the Python reference filter.

    python3 compare_cli.py --cli build/pflik-cli [--count N] [--seed S]
                           [--extra-args "ARGS"] [--keep DIR] [--verbose]

Generates ``count`` models (gen_models.models) plus a set of malformed
vectors (gen_models.malformed_models), writes each to a file, runs
``pflik-cli [ARGS] FILE`` and compares:

* accepted input: exit status 0, one output line per period, every value
  bit-identical to the reference (any two NaNs count as equal; the sign of
  zero counts); and ``pflik-cli [ARGS] --diagnostics FILE``: its loglik, ess
  and khat columns bit-identical to the reference's;
* rejected input: exit status 2, nothing on stdout, and stderr starting
  with ``pflik-cli: <identifier>:`` where the identifier is the one the
  reference raises.

Prints every failing case, a detailed diff of the first one, and finally
``P passed, F failed``.  Exits 1 if anything failed.
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))

import gen_models as G  # noqa: E402
import pflik_ref as R  # noqa: E402
import pflik_testing as T  # noqa: E402

TIMEOUT_S = 30
MEMORY_LIMIT = 2 << 30


def limit_resources():
    # AddressSanitizer reserves terabytes of address space at start-up; a
    # sanitized runner (its stage sets ASAN_OPTIONS) runs without the cap.
    if "ASAN_OPTIONS" in os.environ:
        return
    try:
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    except (ImportError, ValueError, OSError):
        pass


def describe(x):
    return "%s (%s)" % (float.hex(x), R.format_double(x))


def header_summary(v):
    return " ".join(R.format_double(x) for x in v[:6])


class Case:
    def __init__(self, name, vector, path):
        self.name = name
        self.vector = vector
        self.path = path


def run_cli(cli, extra, path):
    try:
        return T.run(cli, extra + [path], timeout=TIMEOUT_S, preexec_fn=limit_resources)
    except subprocess.TimeoutExpired:
        return None, "", "timed out after %d s" % TIMEOUT_S


def check_case(case, cli, extra):
    """Returns None when the CLI agrees, else a list of diff lines."""
    try:
        rows = R.diagnostics(case.vector)
        want = [r[0] for r in rows]
        want_err = None
    except R.RefError as err:
        want = None
        want_err = err
    rc, out, err = run_cli(cli, extra, case.path)
    diff = []
    if rc is None:
        return ["cli: %s" % err]
    if want_err is not None:
        prefix = "pflik-cli: %s:" % want_err.identifier
        if rc != 2:
            diff.append("exit status %r, want 2 (reference: %s)"
                        % (rc, want_err.identifier))
        if out.strip():
            diff.append("stdout not empty: %r" % out[:200])
        first = err.splitlines()[0] if err else ""
        if not first.startswith(prefix):
            diff.append("stderr %r, want a line starting with %r"
                        % (first[:200], prefix))
        return diff or None
    if rc != 0:
        diff.append("exit status %r, want 0; stderr %r" % (rc, err[:300]))
        return diff
    lines = [ln for ln in out.splitlines() if ln.strip()]
    got = []
    for ln in lines:
        try:
            got.append(float(ln.strip()))
        except ValueError:
            diff.append("unparsable output line %r" % ln)
            return diff
    if len(got) != len(want):
        diff.append("%d output values, want %d" % (len(got), len(want)))
    for t in range(min(len(got), len(want))):
        if not R.same_double(got[t], want[t]):
            diff.append("period %d: cli %s  reference %s"
                        % (t + 1, describe(got[t]), describe(want[t])))
    return diff or check_diagnostics(rows, cli, extra, case.path)


def check_diagnostics(rows, cli, extra, path):
    """None when the --diagnostics table's loglik, ess and khat columns
    agree with the reference's rows, else a list of diff lines."""
    rc, out, err = run_cli(cli, extra + ["--diagnostics"], path)
    if rc != 0:
        return ["--diagnostics: exit status %r; stderr %r" % (rc, err[:300])]
    lines = out.splitlines()
    if len(lines) != len(rows) + 1 or lines[0].split()[:4] != ["period", "loglik", "ess",
                                                              "khat"]:
        return ["--diagnostics: %d lines, header %r" % (len(lines), lines[:1])]
    diff = []
    for t, (line, want) in enumerate(zip(lines[1:], rows)):
        got = [float(x) for x in line.split()[1:4]]
        for name, g, w in zip(("loglik", "ess", "khat"), got, want):
            if not R.same_double(g, w):
                diff.append("--diagnostics period %d %s: cli %s  reference %s"
                            % (t + 1, name, describe(g), describe(w)))
    return diff or None


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", required=True, help="path to pflik-cli")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--extra-args", default="",
                    help="arguments passed to the CLI before the file")
    ap.add_argument("--keep", help="keep the input files in this directory")
    ap.add_argument("--verbose", action="store_true",
                    help="print every failing period, not only the first case")
    args = ap.parse_args(argv)
    if not os.path.exists(args.cli):
        sys.stderr.write("compare_cli: %s does not exist\n" % args.cli)
        return 2
    extra = shlex.split(args.extra_args)

    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        workdir = args.keep
        tmp = None
    else:
        tmp = tempfile.TemporaryDirectory(prefix="pflik_cmp_")
        workdir = tmp.name

    cases = []
    for i, (name, v) in enumerate(G.models(args.seed, args.count)):
        path = os.path.join(workdir, "model_%04d.txt" % i)
        G.write_vector(path, v)
        cases.append(Case(name, v, path))
    for i, (name, v) in enumerate(G.malformed_models(args.seed)):
        path = os.path.join(workdir, "bad_%03d.txt" % i)
        G.write_vector(path, v)
        cases.append(Case("bad:" + name, v, path))

    passed = failed = 0
    first = None
    for case in cases:
        diff = check_case(case, args.cli, extra)
        if diff is None:
            passed += 1
            continue
        failed += 1
        print("FAIL %s (%s): %s" % (case.name, os.path.basename(case.path),
                                    diff[0]))
        if args.verbose:
            for d in diff[1:]:
                print("    " + d)
        if first is None:
            first = (case, diff)

    if first is not None:
        case, diff = first
        print()
        print("First mismatching case: %s" % case.name)
        print("  file:   %s%s" % (case.path,
                                  "" if args.keep else " (removed; use --keep)"))
        print("  header: %s   length %d" % (header_summary(case.vector),
                                            len(case.vector)))
        for d in diff:
            print("  " + d)
    if tmp is not None:
        tmp.cleanup()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

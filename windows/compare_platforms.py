#!/usr/bin/env python3
"""Compares the Windows pflik-cli (run under Wine) with the Linux one.

    compare_platforms.py --linux build/pflik-cli
                         --windows "build-windows/wine-run build-windows/pflik-cli.exe"
                         --models DIR [--jobs N]

Runs both programs on every DIR/*.txt (packed input vectors, as
tests/reference/gen_models.py writes them; DIR/index.txt, when present,
names them). Without --models, writes its own small set of random models to
a temporary directory.

Accepted input: both exit 0 with the same number of lines, and every
period's values agree to 1e-10 relative, or are the same non-finite value
(any NaN matches any NaN). Rejected input: both exit 2 with the same
"pflik-cli: <identifier>:" prefix. A Windows run that exits 1 without any
output is repeated once, and reported. Prints every disagreement, then how many
values were bit-identical; exits 1 on any disagreement.
"""

import argparse
import concurrent.futures
import math
import os
import random
import shlex
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "common"))

import pflik_testing as T  # noqa: E402
from pflik_testing import bits, identifier  # noqa: E402

REL_TOL = 1e-10
TIMEOUT_S = 300


def run(command, path):
    # T.run turns the Windows C library's CR LF line ends into LF.
    return T.run(command, [path], timeout=TIMEOUT_S)


def compare(linux, windows, path):
    """(problems, values, identical, close) for one input file."""
    problems, values, identical, close, retried = compare_once(linux, windows, path)
    return retried + problems, values, identical, close


def compare_once(linux, windows, path):
    rc_l, out_l, err_l = run(linux, path)
    rc_w, out_w, err_w = run(windows, path)
    retried = []
    if rc_l == 0 and rc_w == 1 and out_w == "" and err_w == "":
        # Status 1 with no output at all is the CLI's failed flush of
        # standard output, seen about once in a few thousand runs under
        # Wine. One more run tells that from a fault of the program.
        retried = ["retried: exit 1 without output under Wine"]
        rc_w, out_w, err_w = run(windows, path)
    if rc_l != rc_w:
        return ["exit %d on Linux, %d on Windows (%s | %s)" % (rc_l, rc_w, err_l.strip(),
                                                              err_w.strip())], 0, 0, 0, retried
    if rc_l == 2:
        id_l, id_w = identifier(err_l), identifier(err_w)
        if id_l is None or id_l != id_w or out_w != "":
            return ["rejected as %r on Linux, %r on Windows" % (id_l, id_w)], 0, 0, 0, retried
        return [], 0, 0, 0, retried
    if rc_l != 0:
        return ["exit %d on both: %s" % (rc_l, err_l.strip())], 0, 0, 0, retried
    lines_l, lines_w = out_l.split(), out_w.split()
    if len(lines_l) != len(lines_w):
        return ["%d values on Linux, %d on Windows" % (len(lines_l), len(lines_w))], 0, 0, 0, retried
    problems, identical, close = [], 0, 0
    for t, (sl, sw) in enumerate(zip(lines_l, lines_w), 1):
        a, b = float(sl), float(sw)
        if not T.agree(a, b, REL_TOL):
            problems.append("period %d: %s on Linux, %s on Windows" % (t, sl, sw))
        elif sl == sw and (math.isnan(a) or bits(a) == bits(b)):
            identical += 1
        else:
            close += 1
            problems.append("close: period %d: %s on Linux, %s on Windows" % (t, sl, sw))
    return problems, len(lines_l), identical, close, retried


def own_models(directory, count=40, seed=3):
    """Small random models, when gen_models.py is not at hand."""
    rng = random.Random(seed)
    for i in range(count):
        ns, nq, no, nt = (rng.randint(0, 3) for _ in range(4))
        npart = rng.randint(1, 40)
        v = T.random_model(rng, rng.randint(-1000, 1000), npart, ns, nq, no, nt,
                           noise_off_diagonal=True)
        T.write(v, directory, "own_%03d.txt" % i)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--linux", required=True, help="Linux pflik-cli command")
    ap.add_argument("--windows", required=True, help="Windows pflik-cli command")
    ap.add_argument("--models", help="directory of packed input vectors (*.txt)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--show-close", action="store_true",
                    help="also list the values that agree but not bit for bit")
    args = ap.parse_args()
    linux, windows = shlex.split(args.linux), shlex.split(args.windows)

    with tempfile.TemporaryDirectory() as tmp:
        directory = args.models
        if directory is None:
            directory = tmp
            own_models(directory)
        names = dict(T.model_files(directory))
        files = list(names)
        if not files:
            print("no models in %s" % directory)
            return 1
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
            futures = {f: pool.submit(compare, linux, windows, os.path.join(directory, f))
                       for f in files}
            results = {f: futures[f].result() for f in files}

    failed = values = identical = close = retries = 0
    for f in files:
        problems, n, same, near = results[f]
        values += n
        identical += same
        close += near
        real = [p for p in problems if not p.startswith(("close: ", "retried: "))]
        for p in problems:
            if p.startswith("retried: "):
                retries += 1
                print("note: %s %s" % (f, p))
        if real:
            failed += 1
            print("FAIL %s %s" % (f, names.get(f, "")))
            for p in real[:5]:
                print("    " + p)
        if args.show_close and len(real) < len(problems):
            print("not bit-identical: %s %s" % (f, names.get(f, "")))
            for p in problems:
                if p.startswith("close: "):
                    print("    " + p[len("close: "):])
    print("%d inputs, %d disagree; %d period values, %d bit-identical, %d within %g relative"
          % (len(files), failed, values, identical, close, REL_TOL))
    if retries:
        print("%d Windows runs repeated after exiting 1 without output" % retries)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

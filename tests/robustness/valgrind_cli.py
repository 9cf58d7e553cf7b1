#!/usr/bin/env python3
"""pflik-cli under valgrind memcheck: valid runs of several shapes and every
kind of refusal must show no memory error and no definite or indirect leak,
and keep the exit status and output they have without valgrind.

usage: valgrind_cli.py PATH/TO/valgrind PATH/TO/pflik-cli
"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

import pflik_testing as T  # noqa: E402
from pflik_testing import required_length, text  # noqa: E402

VALGRIND, CLI = sys.argv[1], sys.argv[2]
ERROR_EXIT = 99
MEMCHECK = [VALGRIND, "--tool=memcheck", f"--error-exitcode={ERROR_EXIT}", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect",
            "--track-origins=yes", "--quiet"]


def model(seed, n, ns, nq, no, nt):
    return T.patterned_model(seed, n, ns, nq, no, nt,
                             value=lambda p, nv: 0.05 * ((5 * p) % 13 - 6) / max(nv, 1),
                             noise_sd=lambda i: 0.7 + 0.1 * i)


nan_data = model(3, 6, 1, 1, 2, 4)
nan_data[required_length(1, 1, 2, 4) - 1 - 1 - 3] = float("nan")
underflow = model(4, 5, 1, 0, 2, 3)
underflow[6 + 1 + 1 + 1 + 2 + 2] = underflow[6 + 1 + 1 + 1 + 2 + 2 + 3] = 1e-200

# (name, arguments after the file, input text, expected exit status)
CASES = [
    ("nonlinear model", [], text(model(7, 40, 2, 2, 2, 6)), 0),
    ("zero periods", [], text(model(7, 30, 2, 1, 1, 0)), 0),
    ("one particle", [], text(model(7, 1, 1, 1, 1, 5)), 0),
    ("no quadratic block, --sum", ["--sum"], text(model(9, 20, 3, 0, 2, 4)), 0),
    ("NaN data", [], text(nan_data), 0),
    ("underflowing noise", [], text(underflow), 0),
    ("trailing elements", [], text(model(1, 5, 1, 1, 1, 2) + [1, 2, 3]), 0),
    ("short header", [], "1 2 3", 2),
    ("NaN header", [], "nan 1 0 0 0 0", 2),
    ("negative count", [], "0 1 0 0 -4 0", 2),
    ("one short", [], text(model(2, 3, 2, 1, 2, 3)[:-1]), 2),
    ("no particles", [], "0 0 0 0 0 2", 2),
    ("length overflow", [], "0 1 0 2000000000 0 0", 2),
    ("workspace beyond the machine", [],
     text([0, 2147483647, 0, 10, 0, 0] + [0.0] * (10 * 111)), 2),
    ("not a number", [], "0 1 1 0 0 0 x\x00y", 2),
    ("unknown option", ["--bogus"], "", 2),
    ("help", ["--help"], "", 0),
]


def one(case, tmp):
    name, args, data, expected = case
    path = os.path.join(tmp, name.replace(" ", "_").replace(",", "") + ".txt")
    with open(path, "w", encoding="latin-1") as f:
        f.write(data)
    direct = subprocess.run([CLI, *args, path], capture_output=True)
    checked = subprocess.run(MEMCHECK + [CLI, *args, path], capture_output=True, timeout=120)
    problems = []
    if direct.returncode != expected:
        problems.append(f"exit {direct.returncode} without valgrind, expected {expected}")
    if checked.returncode != expected:
        problems.append(f"exit {checked.returncode} under valgrind, expected {expected}")
    if checked.stdout != direct.stdout:
        problems.append("output differs under valgrind")
    report = checked.stderr.decode("latin-1")
    if "==" in report:  # memcheck lines start with ==pid==
        problems.append("memcheck report:\n" + report)
    return name, problems


with tempfile.TemporaryDirectory() as tmp:
    with ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda c: one(c, tmp), CASES))

failed = 0
for name, problems in results:
    for p in problems:
        failed += 1
        print(f"FAIL {name}: {p}")
print(f"{len(CASES)} runs under memcheck, {failed} problems")
sys.exit(1 if failed else 0)

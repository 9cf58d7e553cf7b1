#!/usr/bin/env python3
"""Behaviour of pflik-cli: output format, options and every rejection.

usage: test_cli.py PATH/TO/pflik-cli
"""
import os
import struct
import subprocess
import sys
import tempfile

CLI = sys.argv[1]
passed = failed = 0


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {name} {detail}")


def run(args, stdin=None):
    p = subprocess.run([CLI] + args, input=stdin, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def write(values, tmp, name="v.txt"):
    """One number a line, as Python spells it (nan and inf included)."""
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write("".join(repr(float(x)) + "\n" for x in values))
    return path


def model(n_particles=20, n_periods=4, seed=7):
    """One state, one quadratic value, one series."""
    ns, nq, no, nv = 1, 1, 1, 2
    v = [seed, n_particles, ns, nq, no, n_periods]
    v += [0.1]                 # trans_const
    v += [0.6]                 # trans_matrix
    v += [0.5]                 # shock_loading
    v += [0.0]                 # obs_const
    v += [0.3, 1.0]            # obs_loading (1 x 2)
    v += [0.8]                 # obs_noise_scale
    v += [0.05]                # quad_const
    v += [0.2, 0.1]            # quad_linear (1 x 2)
    v += [0.1, 0.0, 0.0, 0.2]  # quad_hessian (2 x 2)
    v += [0.3 * t - 0.4 for t in range(n_periods)]  # observations
    v += [0.0]                 # init_mean
    v += [1.0]                 # init_chol
    return v


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


with tempfile.TemporaryDirectory() as tmp:
    v = model()
    path = write(v, tmp)

    code, out, err = run([path])
    lines = out.split()
    check("valid run exits 0", code == 0 and err == "", err)
    check("one line per period", len(lines) == 4, out)
    values = [float(x) for x in lines]
    check("values are finite log densities", all(-50 < x < 5 for x in values), out)
    check("17 significant digits round-trip",
          all(len(x.lstrip("-").replace(".", "").split("e")[0].lstrip("0")) <= 17 for x in lines)
          and all(repr(float(x)) and float(repr(float(x))) == float(x) for x in lines))

    code, out2, _ = run([], stdin=open(path).read())
    check("standard input gives the same bits", out2 == out)
    code, out3, _ = run(["-"], stdin=open(path).read())
    check("'-' reads standard input", out3 == out)

    code, total, _ = run(["--sum", path])
    s = 0.0
    for x in values:
        s = s + x
    check("--sum prints the period total", code == 0 and bits(float(total)) == bits(s), total)

    # save -ascii -double style: exponents, spacing, several values a line.
    packed = "  ".join("%.16e" % x for x in v[:8]) + "\n" + "\n".join("%.16e" % x for x in v[8:])
    code, out4, _ = run([], stdin=packed)
    check("Octave's ascii format reads the same", out4 == out)

    code, longer, _ = run([], stdin=open(path).read() + " 1 2 3 nan\n")
    check("elements past the required length are ignored", longer == out)

    code, out5, _ = run([write(model(n_periods=0), tmp, "p0.txt")])
    check("zero periods print nothing", code == 0 and out5 == "", out5)

    nan_model = model()
    nan_model[6 + 1 + 1 + 1 + 1 + 2 + 1 + 1 + 2 + 4 + 1] = float("nan")  # period 2 of the data
    code, out6, _ = run([write(nan_model, tmp, "nan.txt")])
    got = out6.split()
    check("NaN data give a NaN period, spelled NaN", code == 0 and got[1] == "NaN"
          and got[0] == lines[0], out6)

    code, helptext, _ = run(["--help"])
    check("--help explains the layout", code == 0 and "obs_noise_scale" in helptext)

    # Rejections: exit 2, nothing on stdout, "pflik-cli: <id>: <message>".
    huge = [0, 2147483647, 0, 10, 0, 0] + [0.0] * (10 * (1 + 10 + 100))
    cases = [
        ("empty input", [], "", "pflik:shortInput"),
        ("five values", [], "1 1 0 0 0", "pflik:shortInput"),
        ("NaN header", [], "NaN 1 0 0 0 0", "pflik:badHeader"),
        ("Inf header", [], "0 Inf 0 0 0 0", "pflik:badHeader"),
        ("2^31 header", [], "0 2147483648 0 0 0 0", "pflik:badHeader"),
        ("negative count", [], "0 1 -1 0 0 0", "pflik:negativeCount"),
        ("n_vars overflow", [], "0 1 2147483647 1 0 0", "pflik:badHeader"),
        ("length overflow", [], "0 1 0 2000000000 0 0", "pflik:outOfMemory"),
        ("one element short", [], " ".join(repr(float(x)) for x in v[:-1]), "pflik:shortInput"),
        ("no particles", [], "0 0 0 0 0 2 ", "pflik:noParticles"),
        ("huge workspace", [], " ".join(str(x) for x in huge), "pflik:outOfMemory"),
        ("not a number", [], "0 1 0 0 0 0 abc", "pflik:cli:badNumber"),
        ("missing file", [os.path.join(tmp, "absent.txt")], None, "pflik:cli:cannotRead"),
        ("unknown option", ["--frobnicate"], "", "pflik:cli:usage"),
        ("two files", [path, path], None, "pflik:cli:usage"),
    ]
    for name, args, stdin, identifier in cases:
        code, out, err = run(args, stdin=stdin)
        check(f"{name}: exit 2", code == 2, f"exit {code}")
        check(f"{name}: nothing on stdout", out == "", out[:80])
        check(f"{name}: identifier {identifier}",
              err.startswith(f"pflik-cli: {identifier}: ") and err.endswith("\n")
              and len(err.splitlines()) == 1, err)

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)

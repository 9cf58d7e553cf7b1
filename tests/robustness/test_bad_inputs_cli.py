#!/usr/bin/env python3
"""Bad input through pflik-cli: every malformed vector is refused with its
identifier and a message that names the offending value, nothing reaches
stdout, and a valid run afterwards gives the same bits as before. Header
values that truncate into range are accepted as their truncation.

usage: test_bad_inputs_cli.py PATH/TO/pflik-cli
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))

import pflik_testing as T  # noqa: E402
from pflik_testing import required_length, spell  # noqa: E402

CLI = sys.argv[1]
checks = T.Checks()
check = checks.check
HEADER = T.HEADER_NAMES
NAN, INF = T.NAN, T.INF


def model(seed=11, n=12, ns=2, nq=1, no=2, nt=3):
    """A complete vector whose values are a fixed function of the position."""
    return T.patterned_model(seed, n, ns, nq, no, nt,
                             value=lambda p, nv: 0.1 * ((7 * p) % 11 - 5) / max(nv, 1),
                             noise_sd=lambda i: 0.5 + 0.25 * i)


def run(values=None, stdin=None, args=()):
    return T.run(CLI, args, T.text(values) if stdin is None else stdin)


bits = T.line_bits


BASE = model()
assert len(BASE) == 53  # the documented length for these counts
code, out, err = run(BASE)
check("the valid model runs", code == 0 and err == "" and len(out.split()) == 3, err)
BASE_BITS = bits(out)


def rejected(name, values, identifier, named, stdin=None):
    """named: strings (or compiled patterns) the message must contain."""
    code, out, err = run(values, stdin)
    prefix = f"pflik-cli: {identifier}: "
    check(f"{name}: exit 2", code == 2, f"exit {code} {err[:200]}")
    check(f"{name}: nothing on stdout", out == "", out[:80])
    check(f"{name}: {identifier}", err.startswith(prefix) and len(err.splitlines()) == 1,
          err[:300])
    check(f"{name}: one printable line", err.endswith("\n")
          and all(" " <= c <= "~" for c in err[:-1]), repr(err[:300]))
    message = err[len(prefix):]
    for s in named:
        found = s.search(message) if hasattr(s, "search") else s in message
        check(f"{name}: message names {getattr(s, 'pattern', s)}", found, message)
    # Nothing of the refused call survives into the next one.
    code, out, _ = run(BASE)
    check(f"{name}: next valid run is unchanged", code == 0 and bits(out) == BASE_BITS)


def word(s):
    return re.compile(r"(?<![\w.+-])" + re.escape(s) + r"(?![\w.])")


def with_header(p, x, base=BASE):
    v = list(base)
    v[p] = x
    return v


# Vectors too short for the header.
for k in range(6):
    rejected(f"length {k}", BASE[:k], "pflik:shortInput", [word(str(k))])

# Each count negative; a fraction below -1 truncates to a negative count.
for p in range(1, 6):
    rejected(f"{HEADER[p]} = -3", with_header(p, -3), "pflik:negativeCount",
             [HEADER[p], word("-3")])
    rejected(f"{HEADER[p]} = -1.5", with_header(p, -1.5), "pflik:negativeCount",
             [HEADER[p], word("-1")])
rejected("n_obs = -2147483648.9", with_header(4, -2147483648.9), "pflik:negativeCount",
         ["n_obs", word("-2147483648")])

# Header values that are not finite or truncate outside the 32-bit range.
for p in range(6):
    for x in [NAN, INF, -INF, 2.0**31, -2.0**31 - 1, 1e300, -1e300, 2147483648.5]:
        rejected(f"{HEADER[p]} = {spell(x)}", with_header(p, x), "pflik:badHeader",
                 [HEADER[p], word(spell(x))])

# n_vars = n_states + n_quad must fit in 32 bits.
for ns, nq in [(2147483647, 1), (2**30, 2**30), (1, 2147483647)]:
    rejected(f"n_states + n_quad = {ns} + {nq}", [0, 1, ns, nq, 0, 0], "pflik:badHeader",
             [word(str(ns)), word(str(nq)), word(str(ns + nq))])

# Required lengths beyond 64 bits (each named by the counts).
for counts in [(1, 0, 2000000000, 0, 0), (1, 2147483647, 0, 0, 0),
               (1, 2147483646, 1, 0, 0),
               (1, 3, 0, 2147483647, 2147483647)]:  # only the running sum overflows
    assert required_length(*counts[1:]) > 2**63 - 1
    n, ns, nq, no, nt = counts
    rejected(f"required length of {counts} overflows", [0, *counts], "pflik:outOfMemory",
             [f"n_states = {ns}", f"n_quad = {nq}", f"n_obs = {no}", f"n_periods = {nt}"])

# Lengths that fit in 64 bits but are far beyond the vector.
for counts in [(1, 1000000, 0, 0, 0), (1, 0, 0, 50000, 50000), (1, 2, 1, 2, 2147483647),
               (1, 0, 0, 2147483647, 2147483647)]:  # 2^63 - 6442450937
    need = required_length(*counts[1:])
    assert need <= 2**63 - 1
    rejected(f"vector of 6 for {counts}", [0, *counts], "pflik:shortInput",
             [word("6"), word(str(need))])

# One element short, in several shapes (n_quad = 0, n_obs = 0, n_periods = 0).
for shape in [(2, 1, 2, 3), (1, 0, 1, 5), (3, 2, 1, 10), (2, 2, 0, 4), (1, 1, 1, 0)]:
    v = model(5, 4, *shape)
    assert len(v) == required_length(*shape)
    rejected(f"one short for {shape}", v[:-1], "pflik:shortInput",
             [word(str(len(v) - 1)), word(str(len(v)))])
    # and complete, it runs
    code, out, err = run(v)
    check(f"complete vector for {shape} runs", code == 0 and len(out.split()) == shape[3], err)

# Periods without particles.
for n in [0, 0.9, -0.5]:
    rejected(f"n_particles = {n} with 3 periods", with_header(1, n), "pflik:noParticles",
             [word("0"), word("3")])

# Workspaces beyond any machine, with complete input vectors, so that the
# refusal comes from the workspace size and not from the length.
huge = [0, 2147483647, 0, 10, 0, 0] + [0.0] * (10 * (1 + 10 + 100))
assert len(huge) == required_length(0, 10, 0, 0)
rejected("2^31 - 1 particles of 10 values", huge, "pflik:outOfMemory",
         ["n_particles = 2147483647", "n_vars = 10"])
huge2 = [1, 2147483647.9, 1, 0, 1, 0] + [0.5] * (required_length(1, 0, 1, 0) - 6)
rejected("2147483647.9 particles of 1 state", huge2, "pflik:outOfMemory",
         ["n_particles = 2147483647", "n_vars = 1"])
rejected("2147483647.9 as n_quad", [0, 1, 0, 2147483647.9, 0, 0], "pflik:outOfMemory",
         ["n_quad = 2147483647"])

# Text that is not a vector of numbers: the message names the element and
# shows the token in printable form.
for name, data, element in [("NUL byte", "1 2\x00 3", 2), ("binary garbage", "\x01\x7f\xff\xfe", 1),
                            ("comma list", "1,2,3,4,5,6", 1), ("a lone sign", "0 1 0 0 0 -", 6)]:
    rejected(name, None, "pflik:cli:badNumber",
             [word(f"element {element}"), re.compile(r"not a number\n$")], stdin=data)


def same_as(name, values, reference):
    code, out, err = run(values)
    code2, out2, _ = run(reference)
    check(f"{name}: accepted", code == 0 and err == "", err)
    check(f"{name}: same bits as its truncation", code2 == 0 and bits(out) == bits(out2)
          and len(out.split()) == reference[5], out + "|" + out2)


# Truncation toward zero at the edges of the range.
same_as("seed 2147483647.9", with_header(0, 2147483647.9), with_header(0, 2147483647))
same_as("seed -2147483648.9", with_header(0, -2147483648.9), with_header(0, -2147483648))
same_as("seed -7.8", with_header(0, -7.8), with_header(0, -7))
fractional = list(BASE)
fractional[:6] = [11.99, 12.7, 2.5, 1.999, 2.01, 3.9]
same_as("fractional counts", fractional, BASE)
q0 = model(3, 5, 2, 0, 1, 4)
same_as("n_quad = -0.5", with_header(3, -0.5, q0), q0)
same_as("n_quad = -0.99", with_header(3, -0.99, q0), q0)
code, out, err = run([0, -0.7, 0, 0, 0, -0.5])
check("zero particles and -0.5 periods give an empty result", code == 0 and out == "", err)
# Distinct seeds give distinct results: the seeds above were really used.
_, a, _ = run(with_header(0, 2147483647))
_, b, _ = run(with_header(0, -2147483648))
check("the extreme seeds differ from each other and from the base",
      len({tuple(bits(a)), tuple(bits(b)), tuple(BASE_BITS)}) == 3 and len(bits(a)) == 3)

sys.exit(checks.summary())

"""Helpers shared by the Python test scripts of pflik.

Imported by tests/cli/test_cli.py, tests/robustness/*.py, tests/reference/*.py,
fuzz/make_corpus.py and windows/compare_platforms.py, each of which puts this
folder on sys.path relative to its own location:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "common"))
    import pflik_testing as T

Standard library only: the scripts run under whatever python3 comes first on
PATH and under Debian's.

The packed vector's layout is written out here a second time, independently
of tests/reference/pflik_ref.py (the reference filter, which keeps its own).
"""

import math
import os
import struct
import subprocess

HEADER_NAMES = ("seed", "n_particles", "n_states", "n_quad", "n_obs", "n_periods")
BLOCK_NAMES = ("trans_const", "trans_matrix", "shock_loading", "obs_const", "obs_loading",
               "obs_noise_scale", "quad_const", "quad_linear", "quad_hessian", "observations",
               "init_mean", "init_chol")
INF = float("inf")
NAN = float("nan")


# --- counting checks --------------------------------------------------------

class Checks:
    """Counts named checks; prints "FAIL name detail" for each failure and,
    at the end, "N passed, M failed"."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name} {detail}")
        return bool(condition)

    def same(self, name, got, want):
        """Checks that got and want are the same double (same_double); a
        failure shows both in hexadecimal."""
        return self.check(name, same_double(got, want),
                          "got %s want %s" % (float.hex(got), float.hex(want)))

    def refused(self, name, fn, error, identifier, fragment=None):
        """Checks that fn() raises error (a class with .identifier and
        .message) with this identifier and, when fragment is given, a
        message containing it."""
        try:
            fn()
        except error as err:
            ok = err.identifier == identifier and (fragment is None or fragment in err.message)
            return self.check(name, ok, "got %s: %s" % (err.identifier, err.message))
        return self.check(name, False, "accepted, want %s" % identifier)

    def summary(self):
        """Prints the summary line; returns the exit status (1 on any failure)."""
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def run_tests(namespace, checks):
    """Calls every callable test_* of namespace (a script's globals()) in
    the order of their names; returns checks.summary()."""
    for name, fn in sorted(namespace.items()):
        if name.startswith("test_") and callable(fn):
            fn()
    return checks.summary()


# --- running a command-line runner ------------------------------------------

def run(command, args=(), stdin=None, timeout=None, preexec_fn=None):
    """Runs command (a path or an argument list) with args.

    stdin: None (inherited), str (sent as Latin-1, so that "\\xff" is one
    byte) or bytes. Returns (status, stdout, stderr): stdout decoded as UTF-8
    (invalid bytes replaced), stderr as Latin-1 (one character a byte), both
    with CR LF line ends turned into LF (the Windows C library writes text
    mode). subprocess.TimeoutExpired propagates.
    """
    argv = [command] if isinstance(command, str) else list(command)
    data = stdin.encode("latin-1") if isinstance(stdin, str) else stdin
    p = subprocess.run(argv + list(args), input=data, capture_output=True, timeout=timeout,
                       preexec_fn=preexec_fn)
    out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    err = p.stderr.decode("latin-1").replace("\r\n", "\n")
    return p.returncode, out, err


def identifier(err):
    """The identifier of a refusal "pflik-cli: <identifier>: <message>", or None."""
    parts = err.split(": ")
    return parts[1] if len(parts) > 2 and parts[0] == "pflik-cli" else None


# --- packed vectors as text -------------------------------------------------

def text(values):
    """One number a line, as Python spells it (nan and inf included)."""
    return "".join(repr(float(x)) + "\n" for x in values)


def write(values, folder, name="v.txt"):
    """Writes text(values) to folder/name; returns the path."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text(values))
    return path


def spell(x):
    """A double as pflik writes it: 17 significant digits, NaN, Inf, -Inf."""
    if x != x:
        return "NaN"
    if x in (INF, -INF):
        return "Inf" if x > 0 else "-Inf"
    return "%.17g" % x


def bits(x):
    """The 64-bit pattern of a double, as an unsigned integer."""
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def same_double(a, b):
    """Both NaN, or the same 64-bit pattern (so -0 differs from 0)."""
    return (a != a and b != b) or bits(a) == bits(b)


def same_doubles(a, b):
    """Sequences of the same length whose elements are same_double."""
    return len(a) == len(b) and all(same_double(x, y) for x, y in zip(a, b))


def agree(a, b, rel_tol):
    """Both NaN, equal infinities, or finite values within rel_tol of each
    other relative to the larger magnitude: how two platforms' digits may
    differ when their C libraries round exp and log differently."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    if a == b:
        return True
    return abs(a - b) <= rel_tol * max(abs(a), abs(b))


def line_bits(output):
    """The bit patterns of the whitespace-separated numbers of output."""
    return [bits(float(token)) for token in output.split()]


# --- layout -----------------------------------------------------------------

def model_files(directory):
    """The model files of a directory that tests/reference/gen_models.py
    wrote, sorted: (file name, model name) for every *.txt but index.txt,
    the model name from index.txt ("" when it is absent or silent)."""
    names = {}
    index = os.path.join(directory, "index.txt")
    if os.path.exists(index):
        with open(index) as fh:
            for line in fh:
                parts = line.split(None, 1)
                if len(parts) == 2:
                    names[parts[0]] = parts[1].strip()
    return [(f, names.get(f, "")) for f in sorted(os.listdir(directory))
            if f.endswith(".txt") and f != "index.txt"]


def block_sizes(ns, nq, no, nt):
    """Element counts of the twelve blocks, in packing order."""
    nv = ns + nq
    return (ns, ns * ns, ns * ns, no, no * nv, no * no, nq, nq * nv, nv * nv * nq, nt * no,
            ns, ns * ns)


def required_length(ns, nq, no, nt):
    """Length of a packed vector with these counts (header included), in the
    closed form the documentation gives."""
    nv = ns + nq
    return 6 + 2 * ns + 3 * ns * ns + no * (1 + nv + no + nt) + nq * (1 + nv + nv * nv)


def block_start(name, ns, nq, no, nt):
    """0-based index in the packed vector of the first element of block name."""
    start = 6
    for block, size in zip(BLOCK_NAMES, block_sizes(ns, nq, no, nt)):
        if block == name:
            return start
        start += size
    raise KeyError(name)


# --- models -----------------------------------------------------------------

def patterned_model(seed, n_particles, ns, nq, no, nt, value, noise_sd):
    """A complete vector whose element at 0-based position p (past the
    header) is value(p, n_vars), except the diagonal of obs_noise_scale,
    whose i-th element (0-based) is noise_sd(i)."""
    nv = ns + nq
    v = [seed, n_particles, ns, nq, no, nt]
    v += [value(p, nv) for p in range(6, required_length(ns, nq, no, nt))]
    noise = block_start("obs_noise_scale", ns, nq, no, nt)
    for i in range(no):
        v[noise + i + i * no] = noise_sd(i)
    return v


def random_model(rng, seed, n_particles, ns, nq, no, nt, digits=None, noise_off_diagonal=False):
    """A small stable-looking model drawn from rng (a random.Random), block
    by block in packing order, each element uniform in a block's own range.

    digits: round every drawn value to that many decimals. The diagonal of
    obs_noise_scale is uniform in [0.5, 1.5]; its other elements are 0, or,
    with noise_off_diagonal, uniform in [-1, 1] (drawn before the diagonal).
    """
    nv = ns + nq

    def draw(a, b):
        x = rng.uniform(a, b)
        return x if digits is None else round(x, digits)

    def u(n, s):
        return [draw(-s, s) for _ in range(n)]

    v = [seed, n_particles, ns, nq, no, nt]
    v += u(ns, 0.5)                              # trans_const
    v += u(ns * ns, 0.8 / max(ns, 1))            # trans_matrix
    v += u(ns * ns, 0.5)                         # shock_loading
    v += u(no, 0.5)                              # obs_const
    v += u(no * nv, 1.0)                         # obs_loading
    noise = u(no * no, 1.0) if noise_off_diagonal else [0.0] * (no * no)
    for i in range(no):
        noise[i + i * no] = draw(0.5, 1.5)
    v += noise                                   # obs_noise_scale
    v += u(nq, 0.3)                              # quad_const
    v += u(nq * nv, 0.5 / max(nv, 1))            # quad_linear
    v += u(nv * nv * nq, 0.2 / max(nv, 1))       # quad_hessian
    v += u(nt * no, 2.0)                         # observations
    v += u(ns, 1.0)                              # init_mean
    v += u(ns * ns, 0.7)                         # init_chol
    return v

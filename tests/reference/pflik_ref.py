#!/usr/bin/env python3
"""Pure-Python reference implementation of the pflik particle filter.

This module is a second, independent implementation of the filter used by
the test suite to cross-check the C++ code bit for bit.  It uses only the
standard library.  Every floating-point operation is written out in the
same order as the C++ filter performs it: products are rounded before they
are added (CPython never fuses a multiply and an add), every sum starts from
its stated start value and runs over its index in increasing order, and a
division stays a division.

Python's float arithmetic is IEEE double arithmetic, with three exceptions
that this module works around:

* ``x / 0.0`` raises ZeroDivisionError -> ``ieee_div``;
* ``math.log`` raises for 0 and negative arguments -> ``ieee_log``;
* ``math.exp`` raises OverflowError for large arguments -> ``ieee_exp``;
* ``math.sqrt`` raises for negative arguments -> ``ieee_sqrt``.

For ordinary arguments these call the platform libm, the same functions
that the C++ code reaches through std::log, std::exp and std::sqrt.

Layout conventions: all arrays are flat Python lists in column-major order,
0-based, so element (i, j) (1-based) of an array with r rows is at
``(i - 1) + (j - 1) * r``.
"""

import math
import struct
import sys

INF = float("inf")
NAN = float("nan")
DBL_MAX = 1.7976931348623157e308

INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1

MASK32 = 0xFFFFFFFF
MASK64 = 0xFFFFFFFFFFFFFFFF


# ---------------------------------------------------------------------------
# IEEE-conforming wrappers around operations that raise in Python
# ---------------------------------------------------------------------------

def ieee_div(a, b):
    """a / b with IEEE semantics, including division by (signed) zero."""
    if b != 0.0 or b != b:  # nonzero or NaN divisor: Python is already IEEE
        return a / b
    # b is +0.0 or -0.0
    if a != a or a == 0.0:
        return NAN
    neg = (math.copysign(1.0, a) < 0.0) != (math.copysign(1.0, b) < 0.0)
    return -INF if neg else INF


def ieee_log(x):
    """Natural logarithm with C semantics: log(0) = -inf, log(<0) = nan."""
    if x > 0.0:
        if x == INF:
            return INF
        return math.log(x)
    if x == 0.0:
        return -INF
    return NAN  # negative, -inf or NaN


def ieee_exp(x):
    """Exponential with C semantics: overflow gives +inf, exp(-inf) = 0."""
    if x != x:
        return NAN
    try:
        return math.exp(x)
    except OverflowError:
        return INF


def ieee_sqrt(x):
    """Square root with C semantics: negative arguments give NaN."""
    if x != x:
        return NAN
    if x < 0.0:
        return NAN
    return math.sqrt(x)


def float_bits(x):
    """The 64-bit pattern of a double, as an unsigned integer."""
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def same_double(a, b):
    """Bitwise equality of two doubles, treating any two NaNs as equal."""
    if a != a and b != b:
        return True
    return float_bits(a) == float_bits(b)


# ---------------------------------------------------------------------------
# Uniform source: std::mt19937_64 seeded through std::seed_seq
# ---------------------------------------------------------------------------

def seed_seq_generate(seeds, n):
    """The generate() algorithm of std::seed_seq for n 32-bit outputs.

    ``seeds`` are the values handed to the seed_seq constructor; each one is
    stored reduced modulo 2**32.
    """
    v = [s & MASK32 for s in seeds]
    s = len(v)
    b = [0x8B8B8B8B] * n
    if n == 0:
        return b
    if n >= 623:
        t = 11
    elif n >= 68:
        t = 7
    elif n >= 39:
        t = 5
    elif n >= 7:
        t = 3
    else:
        t = (n - 1) // 2
    p = (n - t) // 2
    q = p + t
    m = max(s + 1, n)

    def T(x):
        return x ^ (x >> 27)

    for k in range(m):
        r1 = (1664525 * T(b[k % n] ^ b[(k + p) % n] ^ b[(k - 1) % n])) & MASK32
        if k == 0:
            r2 = r1 + s
        elif k <= s:
            r2 = r1 + k % n + v[k - 1]
        else:
            r2 = r1 + k % n
        r2 &= MASK32
        b[(k + p) % n] = (b[(k + p) % n] + r1) & MASK32
        b[(k + q) % n] = (b[(k + q) % n] + r2) & MASK32
        b[k % n] = r2
    for k in range(m, m + n):
        r3 = (1566083941 * T((b[k % n] + b[(k + p) % n] + b[(k - 1) % n]) & MASK32)) & MASK32
        r4 = (r3 - k % n) & MASK32
        b[(k + p) % n] ^= r3
        b[(k + q) % n] ^= r4
        b[k % n] = r4
    return b


class MT19937_64:
    """std::mt19937_64, seeded from a seed sequence like the C++ engine."""

    W, N, M, R = 64, 312, 156, 31
    A = 0xB5026F5AA96619E9
    U, D = 29, 0x5555555555555555
    S, B = 17, 0x71D67FFFEDA60000
    T, C = 37, 0xFFF7EEE000000000
    L = 43
    UPPER = (MASK64 << 31) & MASK64   # the upper w - r = 33 bits
    LOWER = (1 << 31) - 1             # the lower r = 31 bits

    def __init__(self, seeds):
        n = self.N
        a = seed_seq_generate(seeds, n * 2)
        x = [(a[2 * i] + (a[2 * i + 1] << 32)) & MASK64 for i in range(n)]
        # The engine's state would be all zero in its significant bits:
        # the standard replaces it by a state with one bit set.
        if (x[0] & self.UPPER) == 0 and all(w == 0 for w in x[1:]):
            x[0] = 1 << 63
        self.mt = x
        self.idx = n

    def _twist(self):
        mt = self.mt
        n, m = self.N, self.M
        upper, lower, a = self.UPPER, self.LOWER, self.A
        for i in range(n):
            y = (mt[i] & upper) | (mt[(i + 1) % n] & lower)
            v = mt[(i + m) % n] ^ (y >> 1)
            if y & 1:
                v ^= a
            mt[i] = v
        self.idx = 0

    def next_u64(self):
        if self.idx >= self.N:
            self._twist()
        z = self.mt[self.idx]
        self.idx += 1
        z ^= (z >> self.U) & self.D
        z ^= (z << self.S) & self.B & MASK64
        z ^= (z << self.T) & self.C & MASK64
        z ^= z >> self.L
        return z


class UniformSource:
    """The filter's uniform stream: 53 random bits per draw, in [0, 1)."""

    def __init__(self, seed):
        self.engine = MT19937_64([seed, seed, seed])
        self.draws = 0

    def draw(self):
        self.draws += 1
        return (self.engine.next_u64() >> 11) * (2.0 ** -53)


class SuppliedSource:
    """A uniform stream read from a given list, first value first."""

    def __init__(self, values):
        self.values = values
        self.draws = 0

    def draw(self):
        x = self.values[self.draws]
        self.draws += 1
        return x


def stream_length(m):
    """Uniforms one call draws: n_states*N*(n_periods + 1) + n_periods."""
    return (m["n_states"] * m["n_particles"] * (m["n_periods"] + 1)
            + m["n_periods"])


def seeded_stream(m):
    """The uniforms a seeded call on the unpacked model m draws, in order."""
    src = UniformSource(m["seed"])
    return [src.draw() for _ in range(stream_length(m))]


def check_uniforms(m, uniforms):
    """The supplied uniforms as a list of floats, or RefError.

    There must be exactly stream_length(m) of them, each strictly between 0
    and 1 (NaN is refused); the message names the first offending position,
    counting from 1.
    """
    u = [float(x) for x in uniforms]
    need = stream_length(m)
    if len(u) != need:
        raise RefError("pflik:badUniforms",
                       "%d uniforms given, the counts need %d"
                       % (len(u), need))
    for i, x in enumerate(u):
        if not (0.0 < x < 1.0):
            raise RefError("pflik:badUniforms",
                           "uniform %d (counting from 1) of %d is %s; each "
                           "must lie in the open interval (0, 1)"
                           % (i + 1, need, format_double(x)))
    return u


# ---------------------------------------------------------------------------
# Standard normal deviates: AS 241 (PPND16) with clamps
# ---------------------------------------------------------------------------

# Coefficients as published, constant term first; the denominators carry
# their leading 1 as entry 1.
PPND_A = (
    3.3871328727963666080e0,
    1.3314166789178437745e+2,
    1.9715909503065514427e+3,
    1.3731693765509461125e+4,
    4.5921953931549871457e+4,
    6.7265770927008700853e+4,
    3.3430575583588128105e+4,
    2.5090809287301226727e+3,
)
PPND_B = (
    1.0,
    4.2313330701600911252e+1,
    6.8718700749205790830e+2,
    5.3941960214247511077e+3,
    2.1213794301586595867e+4,
    3.9307895800092710610e+4,
    2.8729085735721942674e+4,
    5.2264952788528545610e+3,
)
PPND_C = (
    1.42343711074968357734e0,
    4.63033784615654529590e0,
    5.76949722146069140550e0,
    3.64784832476320460504e0,
    1.27045825245236838258e0,
    2.41780725177450611770e-1,
    2.27238449892691845833e-2,
    7.74545014278341407640e-4,
)
PPND_D = (
    1.0,
    2.05319162663775882187e0,
    1.67638483018380384940e0,
    6.89767334985100004550e-1,
    1.48103976427480074590e-1,
    1.51986665636164571966e-2,
    5.47593808499534494600e-4,
    1.05075007164441684324e-9,
)
PPND_E = (
    6.65790464350110377720e0,
    5.46378491116411436990e0,
    1.78482653991729133580e0,
    2.96560571828504891230e-1,
    2.65321895265761230930e-2,
    1.24266094738807843860e-3,
    2.71155556874348757815e-5,
    2.01033439929228813265e-7,
)
PPND_F = (
    1.0,
    5.99832206555887937690e-1,
    1.36929880922735805310e-1,
    1.48753612908506148525e-2,
    7.86869131145613259100e-4,
    1.84631831751005468180e-5,
    1.42151175831644588870e-7,
    2.04426310338993978564e-15,
)


def poly_eval(n, a, x):
    """a[0] + a[1]*x + ... + a[n-1]*x**(n-1) by Horner's scheme from s = 0."""
    s = 0.0
    for i in range(n - 1, -1, -1):
        s = s * x + a[i]
    return s


def normal_quantile(p):
    """Inverse standard normal distribution function, clamped at 0 and 1."""
    if p <= 0.0:
        return -DBL_MAX
    if p >= 1.0:
        return DBL_MAX
    q = p - 0.5
    if abs(q) <= 0.425:
        r = 0.180625 - q * q
        return ieee_div(q * poly_eval(8, PPND_A, r), poly_eval(8, PPND_B, r))
    if q < 0.0:
        r = p
    else:
        r = 1.0 - p
    r = ieee_sqrt(-ieee_log(r))
    if r <= 5.0:
        r = r - 1.6
        v = ieee_div(poly_eval(8, PPND_C, r), poly_eval(8, PPND_D, r))
    else:
        r = r - 5.0
        v = ieee_div(poly_eval(8, PPND_E, r), poly_eval(8, PPND_F, r))
    if q < 0.0:
        v = -v
    return v


def draw_normals(src, n):
    """n uniforms first, in order, then each converted by normal_quantile."""
    if n <= 0:
        return []
    u = [src.draw() for _ in range(n)]
    return [normal_quantile(x) for x in u]


# ---------------------------------------------------------------------------
# Input unpacking
# ---------------------------------------------------------------------------

class RefError(Exception):
    """A rejected input, with the identifier the module reports."""

    def __init__(self, identifier, message):
        Exception.__init__(self, "%s: %s" % (identifier, message))
        self.identifier = identifier
        self.message = message


BLOCK_NAMES = (
    "trans_const", "trans_matrix", "shock_loading", "obs_const",
    "obs_loading", "obs_noise_scale", "quad_const", "quad_linear",
    "quad_hessian", "observations", "init_mean", "init_chol",
)

HEADER_NAMES = ("seed", "n_particles", "n_states", "n_quad", "n_obs",
                "n_periods")


def block_sizes(n_states, n_quad, n_obs, n_periods):
    """Element counts of the twelve blocks, in block order."""
    n_vars = n_states + n_quad
    return (
        n_states,
        n_states * n_states,
        n_states * n_states,
        n_obs,
        n_obs * n_vars,
        n_obs * n_obs,
        n_quad,
        n_quad * n_vars,
        n_vars * n_vars * n_quad,
        n_periods * n_obs,
        n_states,
        n_states * n_states,
    )


def required_length(n_states, n_quad, n_obs, n_periods):
    """Length of a packed vector with the given counts (header included)."""
    return 6 + sum(block_sizes(n_states, n_quad, n_obs, n_periods))


def block_positions(n_states, n_quad, n_obs, n_periods):
    """1-based (first, last) positions of each block, keyed by name.

    An empty block gets (first, first - 1).
    """
    pos = 6
    out = {}
    for name, size in zip(BLOCK_NAMES,
                          block_sizes(n_states, n_quad, n_obs, n_periods)):
        out[name] = (pos + 1, pos + size)
        pos += size
    return out


def header_int(x, position):
    """Truncate one header value toward zero into the 32-bit signed range."""
    if x != x or x in (INF, -INF):
        raise RefError("pflik:badHeader",
                       "header value %d (%s) is not finite"
                       % (position, HEADER_NAMES[position - 1]))
    t = math.trunc(x)
    if t < INT32_MIN or t > INT32_MAX:
        raise RefError("pflik:badHeader",
                       "header value %d (%s) is outside the 32-bit range"
                       % (position, HEADER_NAMES[position - 1]))
    return t


def unpack(v):
    """Validate and unpack a packed input vector.

    Returns a dict with the counts (seed, n_particles, n_states, n_quad,
    n_vars, n_obs, n_periods) and the twelve arrays as lists.  Raises
    RefError for a vector the module rejects.
    """
    v = [float(x) for x in v]
    length = len(v)
    if length < 6:
        raise RefError("pflik:shortInput",
                       "input has %d elements, fewer than the 6 of the header"
                       % length)
    counts = [header_int(v[p], p + 1) for p in range(6)]
    seed, n_particles, n_states, n_quad, n_obs, n_periods = counts
    for p in range(1, 6):
        if counts[p] < 0:
            raise RefError("pflik:negativeCount",
                           "%s is negative" % HEADER_NAMES[p])
    if n_states + n_quad > INT32_MAX:
        raise RefError("pflik:badHeader",
                       "n_states + n_quad exceeds the 32-bit range")
    need = required_length(n_states, n_quad, n_obs, n_periods)
    if need > 2**63 - 1:
        # Lengths and sizes are 64-bit: a layout that cannot be represented
        # is refused as too large, whatever the vector's length.
        raise RefError("pflik:outOfMemory",
                       "the counts need more than 2^63 input elements")
    if length < need:
        raise RefError("pflik:shortInput",
                       "input has %d elements, the counts require %d"
                       % (length, need))
    if n_periods >= 1 and n_particles < 1:
        raise RefError("pflik:noParticles",
                       "n_periods >= 1 needs at least one particle")
    out = {
        "seed": seed, "n_particles": n_particles, "n_states": n_states,
        "n_quad": n_quad, "n_vars": n_states + n_quad, "n_obs": n_obs,
        "n_periods": n_periods,
    }
    pos = 6
    for name, size in zip(BLOCK_NAMES,
                          block_sizes(n_states, n_quad, n_obs, n_periods)):
        out[name] = v[pos:pos + size]
        pos += size
    return out


# ---------------------------------------------------------------------------
# Filter steps
# ---------------------------------------------------------------------------

def quad_map(n_vars, n_quad, quad_const, quad_linear, quad_hessian, z):
    """Quadratic map c(k) = (const(k) + L(k)) + Q(k) of the vector z."""
    if n_quad <= 0:
        return []
    # L(k) = sum over j of quad_linear(k, j) * z(j), from 0, increasing j
    L = [0.0] * n_quad
    for j in range(n_vars):
        zj = z[j]
        base = j * n_quad
        for k in range(n_quad):
            L[k] = L[k] + quad_linear[base + k] * zj
    # P(m) = sum over i of quad_hessian(i, m) * z(i), from 0, increasing i
    nm = n_vars * n_quad
    P = [0.0] * nm
    for i in range(n_vars):
        zi = z[i]
        for m in range(nm):
            P[m] = P[m] + quad_hessian[i + m * n_vars] * zi
    # Q(k) = sum over j of z(j) * R(j, k), R(j, k) = P((k-1)*n_vars + j)
    Q = [0.0] * n_quad
    for j in range(n_vars):
        zj = z[j]
        for k in range(n_quad):
            Q[k] = Q[k] + zj * P[k * n_vars + j]
    return [(quad_const[k] + L[k]) + Q[k] for k in range(n_quad)]


def init_particle(src, m, particles, j):
    """Draw the initial state and quadratic block of particle j (0-based)."""
    ns, nq, nv = m["n_states"], m["n_quad"], m["n_vars"]
    init_mean, init_chol = m["init_mean"], m["init_chol"]
    z_init = draw_normals(src, ns)
    chol_term = [0.0] * ns
    for k in range(ns):
        zk = z_init[k]
        base = k * ns
        for i in range(ns):
            chol_term[i] = chol_term[i] + init_chol[base + i] * zk
    col = j * nv
    for i in range(ns):
        particles[col + nq + i] = init_mean[i] + chol_term[i]
    z = particles[col:col + nv]
    c = quad_map(nv, nq, m["quad_const"], m["quad_linear"],
                 m["quad_hessian"], z)
    for k in range(nq):
        particles[col + k] = c[k]


def propagate_particle(src, m, particles, j):
    """Move particle j (0-based) one period forward, in place."""
    ns, nq, nv = m["n_states"], m["n_quad"], m["n_vars"]
    trans_const = m["trans_const"]
    trans_matrix = m["trans_matrix"]
    shock_loading = m["shock_loading"]
    col = j * nv
    e = draw_normals(src, ns)
    x_old = particles[col + nq:col + nq + ns]
    T = [0.0] * ns
    for c in range(ns):
        xc = x_old[c]
        base = c * ns
        for i in range(ns):
            T[i] = T[i] + trans_matrix[base + i] * xc
    S = [0.0] * ns
    for c in range(ns):
        ec = e[c]
        base = c * ns
        for i in range(ns):
            S[i] = S[i] + shock_loading[base + i] * ec
    for i in range(ns):
        particles[col + nq + i] = (trans_const[i] + T[i]) + S[i]
    z = particles[col:col + nv]
    cq = quad_map(nv, nq, m["quad_const"], m["quad_linear"],
                  m["quad_hessian"], z)
    for k in range(nq):
        particles[col + k] = cq[k]


def log_det_term(noise_diag):
    """D = log of the product of the standard deviations, product from 1.0."""
    prod = 1.0
    for d in noise_diag:
        prod = prod * d
    return ieee_log(prod)


def particle_log_weight(x, obs_row, obs_const, obs_loading, noise_diag,
                        gauss_const, n_obs, n_vars):
    """Log density of obs_row given the particle column x."""
    loading_term = [0.0] * n_obs
    for k in range(n_vars):
        xk = x[k]
        base = k * n_obs
        for i in range(n_obs):
            loading_term[i] = obs_loading[base + i] * xk + loading_term[i]
    residual = [(obs_row[i] - obs_const[i]) - loading_term[i]
                for i in range(n_obs)]
    D = log_det_term(noise_diag)
    Q = 0.0
    for i in range(n_obs):
        r = ieee_div(residual[i], noise_diag[i])
        Q = Q + r * r
    return -(D + gauss_const) - Q * 0.5


def period_loglik(log_weights):
    """Normalise the log weights in place of a copy.

    Returns (loglik, weights, shifted_log_weights).
    """
    n = len(log_weights)
    m = -INF
    for lw in log_weights:
        if lw > m:
            m = lw
    shifted = [lw - m for lw in log_weights]
    w = [ieee_exp(x) for x in shifted]
    s = 0.0
    for x in w:
        s = s + x
    weights = [ieee_div(x, s) for x in w]
    loglik = (ieee_log(s) - ieee_log(float(n))) + m
    return loglik, weights, shifted


def cumulative_weights(weights):
    """Running sums: cw(1) = w(1), cw(i) = cw(i-1) + w(i)."""
    cw = []
    acc = None
    for i, x in enumerate(weights):
        acc = x if i == 0 else acc + x
        cw.append(acc)
    return cw


def sample_points(u, n):
    """Systematic points ((u - 1) + i) / N for i = 1..N."""
    fn = float(n)
    base = u - 1.0
    return [ieee_div(base + float(i), fn) for i in range(1, n + 1)]


def resample_indices(weights, u):
    """Ancestor of every point (0-based), for the uniform deviate u.

    One merged pass with a strict '>' test; the search stops at the last
    particle, so a point above the last cumulative weight selects it.
    """
    n = len(weights)
    cw = cumulative_weights(weights)
    pts = sample_points(u, n)
    out = []
    j = 0
    for i in range(n):
        pt = pts[i]
        while j < n - 1 and pt > cw[j]:
            j += 1
        out.append(j)
    return out


def resample_in_order(weights, sigma, u):
    """Ancestors (0-based) of systematic resampling along the order sigma.

    The running sums run over w(sigma(0)), w(sigma(1)), ...; the merged
    search is the one of resample_indices, and the point that stops at
    position k selects particle sigma(k).
    """
    ordered = [weights[j] for j in sigma]
    return [sigma[k] for k in resample_indices(ordered, u)]


def systematic_resample(src, weights, particles, n_vars, sigma=None):
    """Draw one uniform and return the resampled cloud (a new flat list).

    sigma is the order of the running sums (None: particle order).
    """
    u = src.draw()
    if sigma is None:
        anc = resample_indices(weights, u)
    else:
        anc = resample_in_order(weights, sigma, u)
    new = []
    for j in anc:
        new.extend(particles[j * n_vars:(j + 1) * n_vars])
    return new


# ---------------------------------------------------------------------------
# Hilbert resampling order
# ---------------------------------------------------------------------------

def finite(x):
    return x == x and x != INF and x != -INF


def coordinate_moments(values):
    """Mean and population sd over the finite values, in increasing order.

    mean = (0.0 + finite values) / n_r, sd = sqrt((0.0 + squared deviations)
    / n_r); with no finite value both are 0/0 = NaN.
    """
    n_r = 0
    total = 0.0
    for x in values:
        if finite(x):
            total = total + x
            n_r += 1
    mean = ieee_div(total, float(n_r))
    sq = 0.0
    for x in values:
        if finite(x):
            dev = x - mean
            sq = sq + dev * dev
    return mean, ieee_sqrt(ieee_div(sq, float(n_r)))


def hilbert_bits(d):
    """Bits per coordinate: floor(64 / d) for d <= 64, else 1."""
    return 64 // d if d <= 64 else 1


def grid_cell(x, mean, sd, b):
    """Cell 0 .. 2^b - 1 of one coordinate value.

    The value is standardised, mapped through the logistic function
    g = 1 / (1 + exp(-z)) and cut into 2^b equal cells of g, so +Inf falls
    in the top cell and -Inf in cell 0.  NaN (of x, or of Inf/Inf) gives
    cell 0, and so does every value of a coordinate whose sd is not > 0.
    """
    if not (sd > 0.0):
        return 0
    z = (x - mean) / sd
    g = 1.0 / (1.0 + ieee_exp(-z))
    if g != g:
        return 0
    q = math.floor(g * float(2 ** b))
    top = 2 ** b - 1
    if q < 0:
        return 0
    if q > top:
        return top
    return q


def hilbert_index(cells, b):
    """Position along the Hilbert curve of a cell vector of b-bit entries.

    Skilling's AxestoTranspose (AIP Conf. Proc. 707, 2004) turns the cell
    vector X into the transposed index; the index has d*b bits, read most
    significant first as bit b-1 of X[0], ..., X[d-1], then bit b-2, ...
    """
    X = list(cells)
    d = len(X)
    M = 1 << (b - 1)
    Q = M
    while Q > 1:
        P = Q - 1
        for i in range(d):
            if X[i] & Q:
                X[0] ^= P
            else:
                t = (X[0] ^ X[i]) & P
                X[0] ^= t
                X[i] ^= t
        Q >>= 1
    for i in range(1, d):
        X[i] ^= X[i - 1]
    t = 0
    Q = M
    while Q > 1:
        if X[d - 1] & Q:
            t ^= Q - 1
        Q >>= 1
    for i in range(d):
        X[i] ^= t
    h = 0
    for k in range(b - 1, -1, -1):
        for i in range(d):
            h = (h << 1) | ((X[i] >> k) & 1)
    return h


def scalar_key(x):
    """Unsigned 64-bit key ordering doubles by value, NaN first.

    -0.0 and +0.0 get the same key; -Inf is the smallest non-NaN key.
    """
    if x != x:
        return 0
    if x == 0.0:
        x = 0.0
    bits = float_bits(x)
    if bits >> 63:
        return ~bits & MASK64
    return bits | (1 << 63)


def hilbert_keys(particles, n, d):
    """The sort key of every particle of a cloud of n columns of d values."""
    if d == 0:
        return [0] * n
    if d == 1:
        return [scalar_key(particles[j]) for j in range(n)]
    b = hilbert_bits(d)
    cells = [[0] * d for _ in range(n)]
    for r in range(d):
        row = [particles[r + j * d] for j in range(n)]
        mean, sd = coordinate_moments(row)
        for j in range(n):
            cells[j][r] = grid_cell(row[j], mean, sd, b)
    return [hilbert_index(c, b) for c in cells]


def hilbert_order(particles, n, d):
    """Particle indices by ascending key, equal keys in particle order."""
    keys = hilbert_keys(particles, n, d)
    return sorted(range(n), key=lambda j: keys[j])


# ---------------------------------------------------------------------------
# The filter
# ---------------------------------------------------------------------------

def ieee_log1p(x):
    """log(1 + x) with C semantics: log1p(-1) = -inf, below -1 NaN."""
    if x != x or x < -1.0:
        return NAN
    if x == -1.0:
        return -INF
    if x == INF:
        return INF
    return math.log1p(x)


def tail_length(n):
    """M = ceil(min(n / 5, 3 sqrt(n))), exactly: the smallest M with 5 M >= n
    or M^2 >= 9 n."""
    fifth = (n + 4) // 5
    root = math.isqrt(9 * n)
    return min(fifth, root if root * root == 9 * n else root + 1)


def gpd_shape(x):
    """The generalized Pareto shape of the ascending exceedances x (Zhang and
    Stephens 2009, with the weakly informative adjustment of PSIS):
    m = 30 + floor(sqrt(n)) grid points theta_j = 1/x[n] + (1 - sqrt(m /
    (j - 1/2))) / 3 / x[floor(n/4 + 1/2)], k(theta) = mean log1p(-theta x),
    profile l_j = n (log(-theta_j / k(theta_j)) - k(theta_j) - 1), theta_hat
    the l-weighted mean of theta, khat = (n k(theta_hat) + 5) / (n + 10).
    All-zero exceedances are fitted as ones (the estimate is scale
    invariant); a NaN estimate is +Inf."""
    n = len(x)
    if x[-1] == 0.0:
        x = [1.0] * n
    m = 30 + math.isqrt(n)

    def k_of(theta):
        acc = 0.0
        for xi in x:
            acc = acc + ieee_log1p(-theta * xi)
        return acc / float(n)

    quartile = x[(n + 2) // 4 - 1]
    thetas, profile = [], []
    for j in range(m):
        theta = ieee_div(1.0, x[-1]) + ieee_div(
            (1.0 - math.sqrt(float(m) / (j + 0.5))) / 3.0, quartile)
        k = k_of(theta)
        thetas.append(theta)
        profile.append(float(n) * ((ieee_log(ieee_div(-theta, k)) - k) - 1.0))
    top = -INF
    for l in profile:
        if l > top:
            top = l
    scale = 0.0
    for l in profile:
        scale = scale + ieee_exp(l - top)
    log_total = top + ieee_log(scale)
    theta_hat = 0.0
    for theta, l in zip(thetas, profile):
        theta_hat = theta_hat + theta * ieee_exp(l - log_total)
    k = k_of(theta_hat)
    nd = float(n)
    khat = k * nd / (nd + 10.0) + 10.0 * 0.5 / (nd + 10.0)
    return INF if khat != khat else khat


def period_khat(weights, loglik):
    """khat of one period's normalised weights: the M = tail_length(N)
    largest less the (M+1)-th largest, ascending, fitted by gpd_shape; NaN
    when loglik is NaN, a weight is not finite, or M < 5 (N < 21)."""
    n = len(weights)
    big = tail_length(n)
    if loglik != loglik or big < 5 or not all(finite(w) for w in weights):
        return NAN
    top = sorted(weights, reverse=True)[:big + 1]
    threshold = top[big]
    return gpd_shape([w - threshold for w in reversed(top[:big])])


def period_ess(weights, loglik):
    """1 / sum_j w(j)^2 (sum from 0.0 in increasing j), clamped into [1, N];
    NaN when loglik is."""
    acc = 0.0
    for w in weights:
        acc = acc + w * w
    ess = ieee_div(1.0, acc)
    ess = min(ess, float(len(weights))) if ess == ess else ess
    ess = max(ess, 1.0) if ess == ess else ess
    return NAN if loglik != loglik else ess


def diagnostics(v, uniforms=None, resample="index"):
    """Per period (loglik, ess, khat) of the packed vector v."""
    trace = []
    particle_filter(unpack(v), trace=trace, uniforms=uniforms, resample=resample)
    return [(p["loglik"], period_ess(p["weights"], p["loglik"]),
             period_khat(p["weights"], p["loglik"])) for p in trace if "t" in p]


RESAMPLE_ORDERS = ("index", "hilbert")


def particle_filter(m, trace=None, uniforms=None, resample="index"):
    """Run the filter on an unpacked model; returns the list of loglik(t).

    If ``trace`` is a list, per-period diagnostics are appended to it.
    ``uniforms``: None (the stream seeded from m["seed"]) or the
    stream_length(m) values to draw instead, in stream order.
    ``resample``: "index" (running sums in particle order) or "hilbert"
    (in the order of hilbert_order, except after a period whose loglik is
    NaN: that one is resampled in particle order, so the next period starts
    from copies of particle 1 in either order).
    """
    ns, nq, nv = m["n_states"], m["n_quad"], m["n_vars"]
    n_obs, n_periods, n_part = m["n_obs"], m["n_periods"], m["n_particles"]
    if resample not in RESAMPLE_ORDERS:
        raise RefError("pflik:badOption",
                       "resample must be 'index' or 'hilbert', not %r"
                       % (resample,))
    if uniforms is None:
        src = UniformSource(m["seed"])
    else:
        src = SuppliedSource(check_uniforms(m, uniforms))
    particles = [0.0] * (nv * max(n_part, 0))
    loglik = [0.0] * n_periods
    nsc = m["obs_noise_scale"]
    noise_diag = [nsc[i + i * n_obs] for i in range(n_obs)]
    for j in range(n_part):
        init_particle(src, m, particles, j)
    if n_periods >= 1:
        gauss_const = (float(n_obs) * 0.5) * 1.8378770664093453
        obs = m["observations"]
        obs_const, obs_loading = m["obs_const"], m["obs_loading"]
        for t in range(n_periods):
            obs_row = [obs[t + i * n_periods] for i in range(n_obs)]
            log_weights = [0.0] * n_part
            for j in range(n_part):
                propagate_particle(src, m, particles, j)
                log_weights[j] = particle_log_weight(
                    particles[j * nv:(j + 1) * nv], obs_row, obs_const,
                    obs_loading, noise_diag, gauss_const, n_obs, nv)
            ll, weights, _ = period_loglik(log_weights)
            loglik[t] = ll
            sigma = None
            if resample == "hilbert":
                sigma = hilbert_order(particles, n_part, nv)
            if trace is not None:
                trace.append({"t": t + 1, "log_weights": log_weights,
                              "weights": weights, "loglik": ll,
                              "cloud": list(particles), "order": sigma})
            # A NaN contribution restarts the next period from copies of
            # particle 1 in either order: such a period is resampled in
            # particle order, whose running sums, all NaN, never let the
            # search leave particle 1.
            particles = systematic_resample(src, weights, particles, nv,
                                            None if ll != ll else sigma)
    if trace is not None:
        trace.append({"draws": src.draws})
    return loglik


def pflik(v, uniforms=None, resample="index"):
    """The module's function: packed vector in, list of n_periods values out."""
    return particle_filter(unpack(v), uniforms=uniforms, resample=resample)


def stream(v):
    """The uniforms a seeded call on the packed vector v draws, in order."""
    return seeded_stream(unpack(v))


# ---------------------------------------------------------------------------
# Reading and writing packed vectors
# ---------------------------------------------------------------------------

def format_double(x):
    """Text for one double that strtod and float() read back exactly."""
    if x != x:
        return "NaN"
    if x == INF:
        return "Inf"
    if x == -INF:
        return "-Inf"
    return repr(x)


def parse_vector(text):
    return [float(tok) for tok in text.split()]


def main(argv):
    import argparse
    ap = argparse.ArgumentParser(
        prog="pflik_ref.py",
        description="Python reference of pflik-cli: prints loglik(t), "
                    "one per line.")
    ap.add_argument("file")
    ap.add_argument("--resample", default="index", choices=RESAMPLE_ORDERS)
    ap.add_argument("--uniforms", metavar="FILE",
                    help="draw these uniforms instead of the seeded stream")
    ap.add_argument("--stream", action="store_true",
                    help="print the vector's seeded stream instead")
    args = ap.parse_args(argv[1:])
    with open(args.file) as fh:
        v = parse_vector(fh.read())
    uniforms = None
    if args.uniforms:
        with open(args.uniforms) as fh:
            uniforms = parse_vector(fh.read())
    try:
        if args.stream:
            out = stream(v)
        else:
            out = pflik(v, uniforms=uniforms, resample=args.resample)
    except RefError as err:
        sys.stderr.write("pflik_ref: %s: %s\n" % (err.identifier, err.message))
        return 2
    for x in out:
        sys.stdout.write(format_double(x) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

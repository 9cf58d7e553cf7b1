#!/usr/bin/env python3
"""Self-check of the reference's Hilbert resampling order and of its
supplied-uniform stream.

Run: python3 tests/reference/test_hilbert_reference.py
Prints one line per failure, then "N passed, M failed"; exits 1 on failure.
"""

import itertools
import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))

import pflik_ref as R  # noqa: E402
import pflik_testing as T  # noqa: E402

CHECKS = T.Checks()
check = CHECKS.check
check_same = CHECKS.same
same_list = T.same_doubles
INF, NAN = R.INF, R.NAN


def check_refused(name, fn, identifier, fragment=None):
    CHECKS.refused(name, fn, R.RefError, identifier, fragment)


# ---------------------------------------------------------------------------
# Hilbert index
# ---------------------------------------------------------------------------

def test_hilbert_curve_walks_the_grid():
    # Every cell of the 2^b x ... x 2^b grid, sorted by its index, must be a
    # path of unit steps (one coordinate changes by exactly 1), and the
    # indices must be exactly 0 .. 2^(d*b) - 1.
    for d, b in ((2, 1), (2, 2), (2, 3), (2, 4), (3, 1), (3, 2), (3, 3),
                 (4, 1), (4, 2), (5, 2)):
        cells = list(itertools.product(range(2 ** b), repeat=d))
        keyed = sorted((R.hilbert_index(c, b), c) for c in cells)
        keys = [k for k, _ in keyed]
        check("hilbert_bijection_d%d_b%d" % (d, b),
              keys == list(range(2 ** (d * b))),
              "first keys %r" % keys[:8])
        bad = []
        for (_, a), (_, c) in zip(keyed, keyed[1:]):
            steps = [abs(x - y) for x, y in zip(a, c)]
            if sorted(steps) != [0] * (d - 1) + [1]:
                bad.append((a, c))
        check("hilbert_adjacent_d%d_b%d" % (d, b), not bad, repr(bad[:3]))
        check("hilbert_starts_at_origin_d%d_b%d" % (d, b),
              keyed[0][1] == (0,) * d)
    # The index reads bit b-1 of X[0] first: in 2-D with b = 1 the curve
    # visits (0,0), (0,1), (1,1), (1,0) (cells written as (X[0], X[1])).
    order = sorted(itertools.product(range(2), repeat=2),
                   key=lambda c: R.hilbert_index(c, 1))
    check("hilbert_2d_b1_order", order == [(0, 0), (0, 1), (1, 1), (1, 0)],
          repr(order))


def inverse_gray(g):
    """h with h ^ (h >> 1) == g (prefix XOR from the top bit)."""
    h = 0
    while g:
        h ^= g
        g >>= 1
    return h


def gray_cells(h, d):
    """The cells (one bit each) whose index is h for b = 1: X[0] = top bit
    of the Gray code h ^ (h >> 1)."""
    g = h ^ (h >> 1)
    return [(g >> (d - 1 - i)) & 1 for i in range(d)]


def test_one_bit_index_is_inverse_gray():
    # With one bit per coordinate the curve is the reflected Gray code, so
    # the cells gray(h) have index h; for d > 64 h needs more than 64 bits.
    rng = random.Random(5)
    for d in (2, 7, 33, 64, 65, 70, 128, 200):
        hs = [0, 1, 2 ** d - 1, 2 ** (d - 1), 2 ** (d - 1) - 1]
        if d > 64:
            hs += [2 ** 64 - 1, 2 ** 64, 2 ** 64 + 1]
        hs += [rng.randrange(2 ** d) for _ in range(40)]
        bad = [h for h in hs if R.hilbert_index(gray_cells(h, d), 1) != h]
        check("one_bit_index_d%d" % d, not bad, repr(bad[:3]))
    check("bits_per_coordinate",
          [R.hilbert_bits(d) for d in (2, 3, 10, 20, 21, 22, 32, 33, 64, 65,
                                       1000)]
          == [32, 21, 6, 3, 3, 2, 2, 1, 1, 1, 1])


def test_wide_cloud_keys_are_big_integers():
    # d = 66: four particles whose cells (one bit each) are gray(h) for
    # chosen h and their complements.  Each coordinate then holds two +1 and
    # two -1 (mean 0, sd 1), so +1 gives cell 1 and -1 cell 0.  The first
    # h has only its top bit set, the second all 65 lower bits: compared on
    # the low 64 bits alone they would come out the other way round.
    d = 66
    h_a = 1 << 65
    h_b = (1 << 65) - 1
    alt = inverse_gray(2 ** d - 1)    # complementing all cells xors h by alt
    hs = [h_a, h_b, h_a ^ alt, h_b ^ alt]
    cloud = []
    for h in hs:
        cloud.extend(1.0 if c else -1.0 for c in gray_cells(h, d))
    keys = R.hilbert_keys(cloud, 4, d)
    check("wide_keys", keys == hs, repr(keys))
    order = R.hilbert_order(cloud, 4, d)
    want = sorted(range(4), key=lambda j: hs[j])
    check("wide_order", order == want and order.index(1) < order.index(0),
          repr((order, want)))


# ---------------------------------------------------------------------------
# Cells, moments, scalar keys
# ---------------------------------------------------------------------------

def test_moments_skip_non_finite():
    m, s = R.coordinate_moments([1.0, 2.0, INF, NAN, 3.0, -INF])
    check_same("moments_mean_finite_only", m, 2.0)
    check_same("moments_sd_population", s, math.sqrt(2.0 / 3.0))
    m, s = R.coordinate_moments([NAN, INF, -INF])
    check("moments_none_finite_nan", math.isnan(m) and math.isnan(s))
    m, s = R.coordinate_moments([])
    check("moments_empty_nan", math.isnan(m) and math.isnan(s))
    m, s = R.coordinate_moments([-2.5, NAN])
    check("moments_single_value", R.same_double(m, -2.5)
          and R.same_double(s, 0.0))
    # The sum runs from 0.0 in particle order: (0 + 1e16) + 1 + 1 loses both
    # ones, 1 + 1 + 1e16 keeps them.
    m1, _ = R.coordinate_moments([1e16, 1.0, 1.0])
    m2, _ = R.coordinate_moments([1.0, 1.0, 1e16])
    check("moments_sum_order", m1 == 1e16 / 3.0 and m2 == (2.0 + 1e16) / 3.0
          and m1 != m2)
    # Sum of squares overflows: sd is Inf, the mean finite.
    m, s = R.coordinate_moments([1e200, -1e200])
    check("moments_sd_overflow", m == 0.0 and s == INF, repr((m, s)))


def test_grid_cells():
    cases = [
        # x, mean, sd, b, cell
        (0.0, 0.0, 1.0, 2, 2),          # g = 0.5
        (1.0, 0.0, 1.0, 2, 2),          # g = 0.731
        (-1.0, 0.0, 1.0, 2, 1),         # g = 0.269
        (-3.0, 0.0, 1.0, 2, 0),         # g = 0.047
        (3.0, 0.0, 1.0, 2, 3),          # g = 0.953
        (INF, 0.0, 1.0, 2, 3),          # g = 1 -> clamped to the top cell
        (-INF, 0.0, 1.0, 2, 0),
        (NAN, 0.0, 1.0, 2, 0),
        (-1000.0, 0.0, 1.0, 5, 0),      # exp(1000) overflows: g = 0
        (1000.0, 0.0, 1.0, 5, 31),      # g rounds to 1.0
        (5.0, 5.0, 0.0, 3, 0),          # sd 0: every cell 0
        (7.0, 5.0, 0.0, 3, 0),
        (7.0, NAN, NAN, 3, 0),          # no finite value in the row
        (INF, 1.0, INF, 4, 0),          # Inf / Inf
        (1e300, 0.0, INF, 4, 8),        # z = 0
        (INF, 0.0, 1.0, 64, 2 ** 64 - 1),
        (0.0, 0.0, 1.0, 64, 2 ** 63),
        (0.0, 0.0, 1.0, 1, 1),
        (-1e-3, 0.0, 1.0, 1, 0),         # g = 0.49975
        (-1e-300, 0.0, 1.0, 1, 1),      # 1 + exp(1e-300) = 2: g = 0.5
        (2.0, 1.0, 2.0, 21, math.floor((1.0 / (1.0 + math.exp(-0.5)))
                                       * 2.0 ** 21)),
    ]
    for i, (x, m, s, b, want) in enumerate(cases):
        got = R.grid_cell(x, m, s, b)
        check("grid_cell_%d_%r_b%d" % (i, x, b), got == want,
              "got %r want %r" % (got, want))


def test_scalar_keys_order_doubles():
    ordered = [NAN, -INF, -R.DBL_MAX, -1.0, -5e-324, -0.0, 0.0, 5e-324,
               1.0, R.DBL_MAX, INF]
    keys = [R.scalar_key(x) for x in ordered]
    check("scalar_keys_nan_zero", keys[0] == 0 and R.scalar_key(-NAN) == 0)
    check("scalar_keys_signed_zero", keys[5] == keys[6])
    rising = keys[:6] + keys[6:]
    check("scalar_keys_rising",
          all(a < b for a, b in zip(rising, rising[1:]) if a != keys[5]
              or b != keys[6]), repr(keys))
    check("scalar_keys_64_bit", all(0 <= k < 2 ** 64 for k in keys))
    check("scalar_key_neginf", keys[1] == 0x000FFFFFFFFFFFFF)
    # d = 1: the cloud is ordered by value, NaN first, ties (including
    # -0.0 against +0.0) in particle order.
    cloud = [1.0, NAN, -0.0, -INF, 0.0, 2.0, NAN, 1.0]
    got = R.hilbert_order(cloud, len(cloud), 1)
    check("order_d1", got == [1, 6, 3, 2, 4, 0, 7, 5], repr(got))


def test_ties_keep_particle_order():
    # d = 2 with the second coordinate constant (sd 0, cell 0) and the first
    # taking two values: equal keys stay in particle order.
    cloud = [2.0, 7.0, -1.0, 7.0, 2.0, 7.0, -1.0, 7.0, 2.0, 7.0]
    got = R.hilbert_order(cloud, 5, 2)
    check("ties_stable_d2", got == [1, 3, 0, 2, 4], repr(got))
    # All particles equal in every coordinate: the identity.
    got = R.hilbert_order([0.5, -3.0, 1.0] * 6, 6, 3)
    check("all_equal_identity", got == list(range(6)), repr(got))
    # No coordinates: the identity too.
    check("no_coordinates_identity", R.hilbert_order([], 4, 0) == [0, 1, 2, 3])


def test_cloud_cells_d2():
    # Coordinate 0: values -1, 1 (mean 0, sd 1): cells 0 and 1 for b = 32
    # g(-1) * 2^32 and g(1) * 2^32; coordinate 1: Inf and NaN only: no
    # finite value, so both cells are 0.
    cloud = [-1.0, INF, 1.0, NAN]
    keys = R.hilbert_keys(cloud, 2, 2)
    c0 = [math.floor((1.0 / (1.0 + math.exp(x))) * 2.0 ** 32)
          for x in (1.0, -1.0)]
    want = [R.hilbert_index([c, 0], 32) for c in c0]
    check("cloud_cells_d2", keys == want, repr((keys, want)))
    # A finite coordinate beside an Inf one: the Inf particle takes the top
    # cell and the finite ones are standardised without it.
    cloud = [0.0, -2.0, 0.0, 0.0, 0.0, 2.0, 0.0, INF]
    keys = R.hilbert_keys(cloud, 4, 2)
    s = math.sqrt(8.0 / 3.0)
    cells = [math.floor((1.0 / (1.0 + math.exp(-(x / s)))) * 2.0 ** 32)
             for x in (-2.0 - (0.0 / 3.0), 0.0, 2.0)]
    want = [R.hilbert_index([0, cells[0]], 32),
            R.hilbert_index([0, cells[1]], 32),
            R.hilbert_index([0, cells[2]], 32),
            R.hilbert_index([0, 2 ** 32 - 1], 32)]
    check("cloud_cells_inf_top", keys == want, repr((keys, want)))


# ---------------------------------------------------------------------------
# Resampling along an order
# ---------------------------------------------------------------------------

def test_resample_in_order():
    # Order 3, 2, 1, 0: running sums 0.4, 0.7, 0.9, 1.0 against the points
    # 0.125, 0.375, 0.625, 0.875 stop at positions 0, 0, 1, 2.
    got = R.resample_in_order([0.1, 0.2, 0.3, 0.4], [3, 2, 1, 0], 0.5)
    check("resample_reversed_order", got == [3, 3, 2, 1], repr(got))
    got = R.resample_in_order([0.1, 0.2, 0.3, 0.4], [0, 1, 2, 3], 0.5)
    check("resample_identity_order", got == R.resample_indices(
        [0.1, 0.2, 0.3, 0.4], 0.5))
    # Order 1, 3, 0, 2 with weights (0, 0.5, 0.5, 0): ordered weights 0.5,
    # 0, 0, 0.5, sums 0.5, 0.5, 0.5, 1; points 0.2, 0.45, 0.7, 0.95 ->
    # positions 0, 0, 3, 3 -> particles 1, 1, 2, 2 (the zero-weight
    # particles 3 and 0 between them are passed over).
    got = R.resample_in_order([0.0, 0.5, 0.5, 0.0], [1, 3, 0, 2], 0.8)
    check("resample_zero_weight_skipped", got == [1, 1, 2, 2], repr(got))
    # The last position is the fallback: NaN weights select sigma(0)
    # throughout, a point above every sum selects sigma(n-1).
    got = R.resample_in_order([NAN] * 3, [2, 0, 1], 0.5)
    check("resample_nan_first_in_order", got == [2, 2, 2], repr(got))
    w = [0.1] * 10
    sigma = [9, 8, 7, 6, 5, 4, 3, 2, 1, 0]
    got = R.resample_in_order(w, sigma, 0.9999999999999999)
    check("resample_last_point_last_in_order", got[-1] == 0, repr(got))
    src = FixedSource([0.5])
    new = R.systematic_resample(src, [0.0, 1.0, 0.0], [1.0, 2.0, 3.0, 4.0,
                                                       5.0, 6.0], 2,
                                [2, 0, 1])
    check("resample_order_copies_columns", new == [3.0, 4.0] * 3
          and src.draws == 1)


class FixedSource:
    def __init__(self, values):
        self.values = list(values)
        self.draws = 0

    def draw(self):
        self.draws += 1
        return self.values.pop(0)


# ---------------------------------------------------------------------------
# Whole filter: supplied uniforms, seeded stream, Hilbert order
# ---------------------------------------------------------------------------

def pack(seed, n_particles, n_states, n_quad, n_obs, n_periods, blocks):
    v = [float(seed), float(n_particles), float(n_states), float(n_quad),
         float(n_obs), float(n_periods)]
    for name, size in zip(R.BLOCK_NAMES,
                          R.block_sizes(n_states, n_quad, n_obs, n_periods)):
        b = [float(x) for x in blocks.get(name, [0.0] * size)]
        assert len(b) == size, name
        v.extend(b)
    return v


def model_2s1q(seed=9, n=6, periods=4):
    return pack(seed, n, 2, 1, 2, periods, {
        "trans_matrix": [0.6, 0.1, -0.2, 0.4],
        "shock_loading": [1.0, 0.2, 0.0, 0.7],
        "obs_loading": [1.0, 0.3, 0.5, -0.4, 0.2, 1.1],
        "obs_noise_scale": [0.8, 0.0, 0.0, 1.3],
        "quad_const": [0.1], "quad_linear": [0.2, 0.1, -0.1],
        "quad_hessian": [0.05, 0.0, 0.01, 0.0, 0.02, 0.0, 0.01, 0.0, 0.03],
        "observations": [0.5, -0.2, 1.0, 0.7, 0.3, 0.0, -0.7, 1.2, 0.4, -1.0,
                         0.9, 0.1][:2 * periods],
        "init_mean": [0.1, -0.1], "init_chol": [1.0, 0.0, 0.3, 0.9],
    })


def test_stream():
    v = model_2s1q()
    m = R.unpack(v)
    s = R.stream(v)
    check("stream_length", len(s) == 2 * 6 * 5 + 4 == R.stream_length(m))
    trace = []
    R.particle_filter(m, trace)
    check("stream_length_is_draw_count", trace[-1]["draws"] == len(s))
    src = R.UniformSource(9)
    check("stream_is_seeded_source", same_list(s, [src.draw()
                                                   for _ in range(len(s))]))
    check("stream_depends_on_seed", R.stream(model_2s1q(seed=10)) != s)
    for resample in R.RESAMPLE_ORDERS:
        a = R.pflik(v, resample=resample)
        b = R.pflik(v, uniforms=s, resample=resample)
        check("stream_as_uniforms_%s" % resample, same_list(a, b),
              repr((a, b)))
    check("stream_no_periods", len(R.stream(pack(1, 3, 2, 0, 0, 0, {})))
          == 6)
    check("stream_no_states", len(R.stream(pack(1, 3, 0, 1, 1, 5, {})))
          == 5)
    check_refused("stream_bad_vector", lambda: R.stream([0.0, 1.0]),
                  "pflik:shortInput")


def test_supplied_uniforms_in_stream_order():
    # One state, one particle, one period: x0 = 0.5 + 2 nq(u1),
    # x1 = 0.9 x0 + 1.5 nq(u2), loglik = log N(1.0; x1, 1); u3 resamples.
    v = pack(0, 1, 1, 0, 1, 1, {
        "trans_matrix": [0.9], "shock_loading": [1.5], "obs_loading": [1.0],
        "obs_noise_scale": [1.0], "observations": [1.0], "init_mean": [0.5],
        "init_chol": [2.0]})
    for u in ([0.9, 0.3, 0.5], [0.3, 0.9, 0.5], [5e-324, 0.9999999999999999,
                                                 0.25]):
        x0 = 0.5 + 2.0 * R.normal_quantile(u[0])
        x1 = (0.0 + 0.9 * x0) + 1.5 * R.normal_quantile(u[1])
        r = 1.0 - x1
        want = -(0.0 + 0.9189385332046727) - (r * r) * 0.5
        got = R.pflik(v, uniforms=u)
        check("uniform_order_%r" % u, same_list(got, [want]),
              repr((got, want)))
    # Two particles, two periods: (init p1, init p2, prop p1, prop p2,
    # resample, prop p1, prop p2, resample).  Changing only the last value
    # leaves the log-likelihood alone; changing the first resampling draw
    # moves period 2.
    v = model_2s1q(n=2, periods=2)
    rng = random.Random(3)
    u = [rng.uniform(0.01, 0.99) for _ in range(2 * 2 * 3 + 2)]
    a = R.pflik(v, uniforms=u)
    last = list(u)
    last[-1] = 0.5 if u[-1] != 0.5 else 0.25
    check("last_uniform_unused_for_loglik", same_list(R.pflik(v, uniforms=last), a))
    trace = []
    R.particle_filter(R.unpack(v), trace, uniforms=u)
    w1 = trace[0]["weights"]
    moved = list(u)
    # A resampling draw that selects differently: 0.01 keeps both points
    # low, 0.99 both high; with unequal weights one of them differs.
    moved[8] = 0.01 if R.resample_indices(w1, u[8]) != \
        R.resample_indices(w1, 0.01) else 0.99
    b = R.pflik(v, uniforms=moved)
    check("resampling_uniform_at_position_9",
          R.resample_indices(w1, moved[8]) == R.resample_indices(w1, u[8])
          or (same_list(b[:1], a[:1]) and not same_list(b, a)), repr((a, b)))


def test_uniforms_refused():
    v = model_2s1q(n=2, periods=2)
    n = R.stream_length(R.unpack(v))
    good = [0.5] * n
    check("uniforms_of_half_accepted", len(R.pflik(v, uniforms=good)) == 2)
    check("uniforms_extremes_accepted",
          len(R.pflik(v, uniforms=[5e-324] * (n - 1) + [0.9999999999999999]))
          == 2)
    for name, pos, bad in (("zero", 1, 0.0), ("negzero", 3, -0.0),
                           ("one", n, 1.0), ("nan", 5, NAN),
                           ("above", 2, 1.5), ("negative", 7, -0.25),
                           ("inf", 4, INF), ("neginf", 4, -INF)):
        u = list(good)
        u[pos - 1] = bad
        u[-1] = 0.75 if pos != n else u[-1]
        check_refused("uniforms_%s" % name, lambda: R.pflik(v, uniforms=u),
                      "pflik:badUniforms",
                      "uniform %d (counting from 1) of %d" % (pos, n))
    # The first offending position is named.
    u = list(good)
    u[3], u[6] = 2.0, 0.0
    check_refused("uniforms_first_offender", lambda: R.pflik(v, uniforms=u),
                  "pflik:badUniforms", "uniform 4 (counting from 1)")
    for name, u in (("short", good[:-1]), ("long", good + [0.5]),
                    ("empty", [])):
        check_refused("uniforms_%s" % name, lambda: R.pflik(v, uniforms=u),
                      "pflik:badUniforms")
    check_refused("resample_unknown", lambda: R.pflik(v, resample="Hilbertx"),
                  "pflik:badOption")
    # An empty stream: no periods and no states.
    check("uniforms_empty_stream",
          R.pflik(pack(1, 3, 0, 1, 1, 0, {}), uniforms=[]) == [])


def test_hilbert_filter():
    v = model_2s1q(n=12, periods=6)
    a = R.pflik(v)
    trace = []
    b = R.particle_filter(R.unpack(v), trace, resample="hilbert")
    check("hilbert_first_period_unchanged", R.same_double(a[0], b[0]))
    check("hilbert_changes_later_periods", not same_list(a[1:], b[1:]),
          repr((a, b)))
    periods = [e for e in trace if "t" in e]
    check("hilbert_orders_are_permutations",
          all(sorted(e["order"]) == list(range(12)) for e in periods))
    check("hilbert_orders_not_identity",
          any(e["order"] != list(range(12)) for e in periods))
    check("hilbert_draw_count", trace[-1]["draws"] == R.stream_length(
        R.unpack(v)))
    # d = 1 (one state, no quadratic block): the order sorts the states.
    v = pack(4, 9, 1, 0, 1, 3, {"trans_matrix": [0.7], "shock_loading": [1.0],
                               "obs_loading": [1.0], "obs_noise_scale": [1.0],
                               "observations": [0.3, -0.4, 1.1],
                               "init_chol": [1.0]})
    trace = []
    R.particle_filter(R.unpack(v), trace, resample="hilbert")
    ok = True
    for e in trace[:-1]:
        want = sorted(range(9), key=lambda j: (e["cloud"][j], j))
        ok = ok and e["order"] == want
    check("hilbert_d1_sorts_values", ok)
    # Everything equal (no initial spread, no shocks): every key is equal,
    # so the order is the identity and the result that of index order.
    v = pack(4, 5, 2, 1, 1, 3, {"trans_matrix": [0.7, 0, 0, 0.2],
                               "obs_loading": [1.0, 1.0, 1.0],
                               "obs_noise_scale": [1.0],
                               "quad_linear": [0.0, 1.0, 0.0],
                               "observations": [0.3, -0.4, 1.1],
                               "init_mean": [1.0, 2.0]})
    trace = []
    b = R.particle_filter(R.unpack(v), trace, resample="hilbert")
    check("hilbert_ties_identity",
          all(e["order"] == list(range(5)) for e in trace[:-1])
          and same_list(b, R.pflik(v)))


def test_nan_period_restarts_from_particle_one():
    # No shocks and a reflection (d = 1) or a swap of the two states (d = 2)
    # as the transition, so that the cloud is mixed along the curve every
    # period and a particle's successor is exact. After the NaN period t0
    # every particle of the next cloud is what particle 1 of period t0's
    # cloud becomes, in either order; without the rule the curve's would
    # restart from the particle first along it, which is another one.
    shapes = ((1, {"trans_matrix": [-1.0], "obs_loading": [1.0],
                   "obs_noise_scale": [1.0], "init_chol": [1.0]},
               lambda x: [-x[0]]),
              (2, {"trans_matrix": [0.0, 1.0, 1.0, 0.0],
                   "obs_loading": [1.0, 0.5], "obs_noise_scale": [1.0],
                   "init_chol": [1.0, 0.3, 0.0, 0.8]},
               lambda x: [x[1], x[0]]))
    elsewhere = 0
    for ns, blocks, successor in shapes:
        for t0 in (1, 3):
            obs = [0.4, -0.3, 1.1, 0.2, -0.8]
            obs[t0 - 1] = NAN
            v = pack(5, 12, ns, 0, 1, 5, dict(blocks, observations=obs))
            for resample in R.RESAMPLE_ORDERS:
                trace = []
                ll = R.particle_filter(R.unpack(v), trace, resample=resample)
                name = "nan_restart_d%d_t%d_%s" % (ns, t0, resample)
                check(name + "_nan_then_finite", math.isnan(ll[t0 - 1]) and
                      all(math.isfinite(x) for x in ll[t0:]), repr(ll))
                before, after = trace[t0 - 1]["cloud"], trace[t0]["cloud"]
                want = successor(before[:ns]) * 12
                check(name + "_copies_of_particle_1", same_list(after, want),
                      repr((after[:2 * ns], want[:ns])))
                order = trace[t0 - 1]["order"]
                if order is not None and before[:ns] != before[order[0] * ns:
                                                                (order[0] + 1) * ns]:
                    elsewhere += 1
    check("nan_restart_first_along_curve_elsewhere", elsewhere >= 3,
          repr(elsewhere))


if __name__ == "__main__":
    sys.exit(T.run_tests(globals(), CHECKS))

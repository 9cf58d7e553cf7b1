#!/usr/bin/env python3
"""Self-check of the Python reference filter against hand-worked values.

Run: python3 tests/reference/test_reference_selfcheck.py
Prints one line per failure, then "N passed, M failed"; exits 1 on failure.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "common"))

import pflik_ref as R  # noqa: E402
import pflik_testing as T  # noqa: E402

CHECKS = T.Checks()
check = CHECKS.check
check_same = CHECKS.same


def check_close(name, got, want, tol):
    check(name, abs(got - want) <= tol, "got %r want %r" % (got, want))


def check_raises(name, v, identifier):
    CHECKS.refused(name, lambda: R.unpack(v), R.RefError, identifier)


# ---------------------------------------------------------------------------
# IEEE wrappers
# ---------------------------------------------------------------------------

def test_ieee_helpers():
    inf, nan = R.INF, R.NAN
    check_same("div_pos_by_zero", R.ieee_div(1.0, 0.0), inf)
    check_same("div_pos_by_negzero", R.ieee_div(1.0, -0.0), -inf)
    check_same("div_neg_by_zero", R.ieee_div(-3.0, 0.0), -inf)
    check_same("div_neg_by_negzero", R.ieee_div(-3.0, -0.0), inf)
    check_same("div_inf_by_zero", R.ieee_div(-inf, 0.0), -inf)
    check("div_zero_by_zero", math.isnan(R.ieee_div(0.0, 0.0)))
    check("div_nan_by_zero", math.isnan(R.ieee_div(nan, -0.0)))
    check_same("div_ordinary", R.ieee_div(1.0, 3.0), 1.0 / 3.0)
    check_same("log_zero", R.ieee_log(0.0), -inf)
    check_same("log_negzero", R.ieee_log(-0.0), -inf)
    check("log_negative", math.isnan(R.ieee_log(-1.0)))
    check("log_nan", math.isnan(R.ieee_log(nan)))
    check("log_neginf", math.isnan(R.ieee_log(-inf)))
    check_same("log_inf", R.ieee_log(inf), inf)
    check_same("log_one", R.ieee_log(1.0), 0.0)
    check_same("exp_overflow", R.ieee_exp(1000.0), inf)
    check_same("exp_inf", R.ieee_exp(inf), inf)
    check_same("exp_neginf", R.ieee_exp(-inf), 0.0)
    check("exp_nan", math.isnan(R.ieee_exp(nan)))
    check_same("exp_zero", R.ieee_exp(0.0), 1.0)
    check("sqrt_negative", math.isnan(R.ieee_sqrt(-1.0)))
    check_same("sqrt_four", R.ieee_sqrt(4.0), 2.0)
    check("same_double_nan", R.same_double(nan, -nan))
    check("same_double_signed_zero", not R.same_double(0.0, -0.0))


# ---------------------------------------------------------------------------
# Uniform source: values printed by std::mt19937_64 seeded with
# std::seed_seq{s, s, s} (g++ 12, libstdc++), draw = (x >> 11) * 2^-53.
# ---------------------------------------------------------------------------

MT_KNOWN = {
    0: {0: 9405879161829506989, 1: 8435494123287423561,
        2: 17417691486382299020, 2000: 11902948053104470350},
    1: {0: 12063695949415652817, 1: 1553353216308028185,
        2: 6878309961746459022, 2000: 17121357908427756805},
    -7: {0: 6125962106269883986, 1: 6616959392385082532,
         2: 10815459715167090186, 2000: 3847609149085564764},
    2147483647: {0: 17603312266043843075, 1: 809653269076162829,
                 2: 16343389209204930302, 2000: 2091205172995672603},
    -2147483648: {0: 7766623917954182472, 1: 13933481523354782881,
                  2: 12782313119402406301, 2000: 3353241071230442120},
}
UNIFORM_KNOWN = {
    (0, 0): "0x1.0510ca86c2317p-1",
    (1, 1): "0x1.58e9e852cc02p-4",
    (-7, 2): "0x1.2c30769dca29ep-1",
    (42, 0): "0x1.676a40905f498p-2",
}


def test_uniform_source():
    for seed, known in MT_KNOWN.items():
        eng = R.MT19937_64([seed, seed, seed])
        got = {}
        for i in range(2001):
            x = eng.next_u64()
            if i in known:
                got[i] = x
        for i, want in known.items():
            check("mt19937_64_seed%d_draw%d" % (seed, i), got[i] == want,
                  "got %d want %d" % (got[i], want))
    for (seed, i), want in UNIFORM_KNOWN.items():
        src = R.UniformSource(seed)
        for _ in range(i):
            src.draw()
        check_same("uniform_seed%d_draw%d" % (seed, i), src.draw(),
                   float.fromhex(want))
    # The seed is reduced modulo 2^32: -7 and 2^32 - 7 seed the same stream.
    a = R.MT19937_64([-7, -7, -7])
    b = R.MT19937_64([2 ** 32 - 7] * 3)
    check("seed_modulo_2_32",
          [a.next_u64() for _ in range(5)] == [b.next_u64() for _ in range(5)])
    src = R.UniformSource(5)
    us = [src.draw() for _ in range(1000)]
    check("uniform_in_unit_interval", all(0.0 <= u < 1.0 for u in us))


# ---------------------------------------------------------------------------
# Normal deviates
# ---------------------------------------------------------------------------

def test_normal_quantile():
    nq = R.normal_quantile
    check_same("nq_half_is_zero", nq(0.5), 0.0)
    check_close("nq_0.9", nq(0.9), 1.28155156554, 1e-10)
    check_close("nq_0.975", nq(0.975), 1.95996398454, 1e-10)
    check_close("nq_0.999", nq(0.999), 3.09023230617, 1e-10)
    check_close("nq_1e-10", nq(1e-10), -6.3613409024, 1e-9)
    check_close("nq_1e-12", nq(1e-12), -7.0344838253, 1e-9)
    check_close("nq_0.075_central", nq(0.075), -1.43953147094, 1e-10)
    check_close("nq_0.925_tail", nq(0.925), 1.43953147094, 1e-10)
    # 0.075 - 0.5 is exactly -0.425, so the central formula applies.
    check("nq_0.075_q_exact", 0.075 - 0.5 == -0.425)
    check("nq_0.925_q_above", 0.925 - 0.5 > 0.425)
    # The true quantiles at the region's lower edge and its neighbours,
    # rounded to doubles (mpmath at 80 digits, as in tests/random/
    # test_normal.cpp): within 4 ulps on either side of the edge.
    for p, want in ((0.075, -1.439531470938456),
                    (float.fromhex("0x1.3333333333332p-4"), -1.4395314709384561),
                    (float.fromhex("0x1.3333333333334p-4"), -1.439531470938456),
                    (0.925, 1.4395314709384561)):
        ulps = abs(T.bits(nq(p)) - T.bits(want))
        check("nq_edge_%s" % float.hex(p), ulps <= 4, "%r vs %r" % (nq(p), want))
    check_same("nq_clamp_zero", nq(0.0), -1.7976931348623157e308)
    check_same("nq_clamp_negzero", nq(-0.0), -1.7976931348623157e308)
    check_same("nq_clamp_negative", nq(-3.0), -1.7976931348623157e308)
    check_same("nq_clamp_neginf", nq(-R.INF), -1.7976931348623157e308)
    check_same("nq_clamp_one", nq(1.0), 1.7976931348623157e308)
    check_same("nq_clamp_above", nq(2.5), 1.7976931348623157e308)
    check("nq_nan", math.isnan(nq(R.NAN)))
    # Largest double below 1 and smallest positive uniform stay finite.
    check("nq_below_one_finite", math.isfinite(nq(1.0 - 2.0 ** -53)))
    check("nq_tiny_finite", math.isfinite(nq(2.0 ** -53)))
    check("nq_tiny_negative", nq(2.0 ** -53) < -8.0)
    # Antisymmetry up to rounding, monotone on a grid.
    for p in (0.01, 0.2, 0.4, 1e-5):
        check_close("nq_antisym_%g" % p, nq(p) + nq(1.0 - p), 0.0, 1e-10)
    grid = [i / 1000.0 for i in range(1, 1000)]
    vals = [nq(p) for p in grid]
    check("nq_monotone", all(a < b for a, b in zip(vals, vals[1:])))


def test_poly_eval():
    check_same("poly_eval_17", R.poly_eval(3, (1.0, 2.0, 3.0), 2.0), 17.0)
    check_same("poly_eval_empty", R.poly_eval(0, (1.0, 2.0), 5.0), 0.0)
    # The first step 0*x + a(n) forms 0*inf = nan.
    check("poly_eval_inf_x", math.isnan(R.poly_eval(1, (1.0,), R.INF)))


def test_draw_normals():
    src = R.UniformSource(3)
    check("draw_normals_zero", R.draw_normals(src, 0) == [] and src.draws == 0)
    a = R.UniformSource(3)
    b = R.UniformSource(3)
    got = R.draw_normals(a, 4)
    want = [R.normal_quantile(b.draw()) for _ in range(4)]
    check("draw_normals_order", all(R.same_double(x, y)
                                    for x, y in zip(got, want)))


# ---------------------------------------------------------------------------
# Block positions and unpacking
# ---------------------------------------------------------------------------

def test_positions():
    pos = R.block_positions(2, 1, 2, 3)
    want = {
        "trans_const": (7, 8), "trans_matrix": (9, 12),
        "shock_loading": (13, 16), "obs_const": (17, 18),
        "obs_loading": (19, 24), "obs_noise_scale": (25, 28),
        "quad_const": (29, 29), "quad_linear": (30, 32),
        "quad_hessian": (33, 41), "observations": (42, 47),
        "init_mean": (48, 49), "init_chol": (50, 53),
    }
    for name, rng in want.items():
        check("positions_2_1_2_3_%s" % name, pos[name] == rng,
              "got %r want %r" % (pos[name], rng))
    check("required_53", R.required_length(2, 1, 2, 3) == 53)
    check("required_118", R.required_length(3, 2, 1, 10) == 118)
    check("hessian_47_96",
          R.block_positions(3, 2, 1, 10)["quad_hessian"] == (47, 96))
    check("required_19", R.required_length(1, 0, 1, 5) == 19)
    check("observations_13_17",
          R.block_positions(1, 0, 1, 5)["observations"] == (13, 17))
    # Unpack a vector whose element p holds p: observations(2,1) = 43,
    # observations(1,2) = 45.
    v = [1.0, 1.0, 2.0, 1.0, 2.0, 3.0] + [float(p) for p in range(7, 54)]
    m = R.unpack(v)
    obs = m["observations"]
    check("observations_2_1_pos43", obs[1 + 0 * 3] == 43.0)
    check("observations_1_2_pos45", obs[0 + 1 * 3] == 45.0)
    check("init_chol_last_pos53", m["init_chol"][-1] == 53.0)
    check("quad_const_pos29", m["quad_const"] == [29.0])


def good_vector():
    # n_states=1, n_quad=0, n_obs=1, n_periods=2, 3 particles
    return [5.0, 3.0, 1.0, 0.0, 1.0, 2.0,
            0.1,          # trans_const
            0.5,          # trans_matrix
            1.0,          # shock_loading
            0.0,          # obs_const
            1.0,          # obs_loading
            1.0,          # obs_noise_scale
            0.3, -0.2,    # observations
            0.0,          # init_mean
            1.0]          # init_chol


def test_unpack():
    v = good_vector()
    check("good_length", len(v) == R.required_length(1, 0, 1, 2))
    m = R.unpack(v)
    check("unpack_counts", (m["seed"], m["n_particles"], m["n_states"],
                            m["n_quad"], m["n_vars"], m["n_obs"],
                            m["n_periods"]) == (5, 3, 1, 0, 1, 1, 2))
    w = list(v)
    w[0], w[1] = -7.8, 3.9
    m = R.unpack(w)
    check("truncate_seed_-7.8", m["seed"] == -7)
    check("truncate_count_3.9", m["n_particles"] == 3)
    w = list(v)
    w[4] = -0.5   # truncates to 0: not a negative count
    check("negative_half_is_zero", R.required_length(1, 0, 0, 2) <= len(w)
          and R.unpack(w)["n_obs"] == 0)
    base = R.pflik(v)
    check("extra_elements_ignored",
          all(R.same_double(a, b) for a, b in
              zip(base, R.pflik(v + [R.NAN, 1e300, -R.INF]))))
    check("truncated_header_same_result",
          all(R.same_double(a, b) for a, b in
              zip(base, R.pflik([5.7, 3.2] + v[2:]))))

    check_raises("empty_short", [], "pflik:shortInput")
    check_raises("five_short", [1.0] * 5, "pflik:shortInput")
    check_raises("required_short", v[:-1], "pflik:shortInput")
    for p in range(6):
        for bad in (R.NAN, R.INF, -R.INF):
            w = list(v)
            w[p] = bad
            check_raises("header%d_nonfinite_%r" % (p + 1, bad), w,
                         "pflik:badHeader")
    w = list(v)
    w[0] = 2147483648.0
    check_raises("seed_above_int32", w, "pflik:badHeader")
    w[0] = 2147483647.9
    check("seed_int32_max_ok", R.unpack(w)["seed"] == 2147483647)
    w[0] = -2147483648.9
    check("seed_int32_min_ok", R.unpack(w)["seed"] == -2147483648)
    w[0] = -2147483649.0
    check_raises("seed_below_int32", w, "pflik:badHeader")
    for p in range(1, 6):
        w = list(v)
        w[p] = -1.0
        check_raises("count%d_negative" % (p + 1), w, "pflik:negativeCount")
    w = list(v)
    w[2], w[3] = 2147483647.0, 1.0
    check_raises("n_vars_overflow", w, "pflik:badHeader")
    w = list(v)
    w[2], w[3] = 2147483646.0, 1.0
    check_raises("n_vars_max_length_overflow", w, "pflik:outOfMemory")
    w = list(v)
    w[1] = 0.0
    check_raises("no_particles", w, "pflik:noParticles")
    w = list(v)
    w[1], w[5] = 0.0, 0.0
    w = w[:6] + [0.1, 0.5, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0]
    check("no_particles_no_periods_ok", R.pflik(w) == [])


# ---------------------------------------------------------------------------
# Quadratic map
# ---------------------------------------------------------------------------

def test_quad_map():
    c = R.quad_map(1, 1, [1.0], [2.0], [3.0], [2.0])
    check("quad_map_17", c == [17.0])
    c = R.quad_map(2, 1, [0.0], [0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [2.0, 3.0])
    check("quad_map_cross_6", c == [6.0])
    check("quad_map_empty", R.quad_map(3, 0, [], [], [], [1.0, 2.0, 3.0]) == [])
    # n_quad = 2: output 2 uses row 2 of the linear part and the second block.
    c = R.quad_map(1, 2, [1.0, 10.0], [2.0, 3.0], [0.0, 4.0], [2.0])
    check("quad_map_second_output", c == [5.0, 10.0 + 6.0 + 16.0])
    # Zero input with finite coefficients gives the constants.
    c = R.quad_map(2, 2, [1.5, -2.5], [7.0] * 4, [9.0] * 8, [0.0, 0.0])
    check("quad_map_zero_input", c == [1.5, -2.5])
    # Non-symmetric H: z' H z with H = [[0, 1], [0, 0]] gives z1*z2.
    c = R.quad_map(2, 1, [0.0], [0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [5.0, 7.0])
    check("quad_map_nonsymmetric", c == [35.0])
    # An infinite coefficient that meets a zero gives NaN (0 * inf).
    c = R.quad_map(2, 1, [0.0], [R.INF, 0.0], [0.0] * 4, [0.0, 1.0])
    check("quad_map_inf_times_zero", math.isnan(c[0]))


# ---------------------------------------------------------------------------
# Weights and period log-likelihood
# ---------------------------------------------------------------------------

def lw1(x, obs_row, obs_const, obs_loading, noise_diag):
    n_obs = len(obs_row)
    gc = (float(n_obs) * 0.5) * math.log(2.0 * math.pi)
    return R.particle_log_weight(x, obs_row, obs_const, obs_loading,
                                 noise_diag, gc, n_obs, len(x))


def test_log_weights():
    check_same("logweight_standard", lw1([0.0], [0.0], [0.0], [0.0], [1.0]),
               -0.9189385332046727)
    check_same("logweight_sd2", lw1([1.0], [2.0], [0.0], [0.0], [2.0]),
               -2.112085713764618)
    check_same("logweight_sd2_formula", lw1([1.0], [2.0], [0.0], [0.0], [2.0]),
               -(math.log(2.0) + 0.9189385332046727) - 0.5)
    check_same("logweight_no_obs", lw1([3.0, 4.0], [], [], [], []), -0.0)
    check("logweight_no_obs_zero", lw1([3.0, 4.0], [], [], [], []) == 0.0)
    got = lw1([0.0, 0.0], [1.0, 1.0], [1.0, 1.0], [0.0] * 4, [1e-200, 1e-200])
    check_same("logweight_underflow_inf", got, R.INF)
    # Quadratic block first: loading column 1 meets row 1 of the particle.
    check_same("logweight_loading_col1",
               lw1([3.0, 5.0], [3.0], [0.0], [1.0, 0.0], [1.0]),
               -0.9189385332046727)
    check_same("logweight_loading_col2",
               lw1([3.0, 5.0], [3.0], [0.0], [0.0, 1.0], [1.0]),
               -0.9189385332046727 - 2.0)
    # Zero standard deviation: D = -inf, residual / 0 = inf, -(-inf) - inf.
    got = lw1([0.0], [1.0], [0.0], [0.0], [0.0])
    check("logweight_zero_sd_nan", math.isnan(got))
    got = lw1([0.0], [0.0], [0.0], [0.0], [0.0])
    check("logweight_zero_sd_zero_resid_nan", math.isnan(got))


def test_period_loglik():
    ll, w, _ = R.period_loglik([0.0, 1.0986122886681098])
    check_same("loglik_two_particles", ll, 0.6931471805599454)
    check("weights_two_particles", w == [0.25, 0.75], repr(w))
    for a in (-3.7, 0.0, 12.25, -1e5):
        for n in (1, 3, 7):
            ll, w, _ = R.period_loglik([a] * n)
            check_same("loglik_equal_%g_%d" % (a, n), ll, a)
            check("weights_equal_%g_%d" % (a, n), all(x == 1.0 / n for x in w))
    ll, w, _ = R.period_loglik([R.INF, 0.0])
    check("loglik_plus_inf_nan", math.isnan(ll) and all(map(math.isnan, w)))
    ll, w, _ = R.period_loglik([-R.INF, -R.INF])
    check("loglik_all_neginf_nan", math.isnan(ll) and all(map(math.isnan, w)))
    ll, w, shifted = R.period_loglik([1.0, R.NAN, 2.0])
    check("loglik_nan_among_finite", math.isnan(ll) and shifted[2] == 0.0)
    ll, w, _ = R.period_loglik([-R.INF, 0.0])
    check_same("loglik_neginf_beside_finite", ll, 0.0 - math.log(2.0))
    check("weights_neginf_beside_finite", w == [0.0, 1.0])
    ll, _, _ = R.period_loglik([1e300, -1e300, 1e300])
    check_same("loglik_large", ll,
               (math.log(2.0) - math.log(3.0)) + 1e300)


# ---------------------------------------------------------------------------
# Systematic resampling
# ---------------------------------------------------------------------------

def test_weights_are_divided():
    # Weights are exp(shifted) / s, a correctly rounded division; for these
    # log weights a multiplication by 1/s differs in the third weight.
    from fractions import Fraction
    lws = [0.0, -0.015625, -0.0625]
    _, w, shifted = R.period_loglik(lws)
    e = [math.exp(x) for x in shifted]
    s = (0.0 + e[0]) + e[1]
    s = s + e[2]
    want = [float(Fraction(x) / Fraction(s)) for x in e]
    check("weights_divided_by_sum", w == want, repr((w, want)))
    check("weights_not_reciprocal", want[2] != e[2] * (1.0 / s))


def test_resampling():
    cw = R.cumulative_weights([0.1, 0.2, 0.3, 0.4])
    check("cum_weights_0.1_0.4", cw == [0.1, 0.30000000000000004,
                                        0.6000000000000001, 1.0], repr(cw))
    pts = R.sample_points(0.5, 4)
    check("points_u0.5", pts == [0.125, 0.375, 0.625, 0.875], repr(pts))
    got = R.resample_indices([0.1, 0.2, 0.3, 0.4], 0.5)
    check("resample_2_3_4_4", got == [1, 2, 3, 3], repr(got))
    got = R.resample_indices([0.25] * 4, 0.5)
    check("resample_identity", got == [0, 1, 2, 3], repr(got))
    check("cum_weights_quarters",
          R.cumulative_weights([0.25] * 4) == [0.25, 0.5, 0.75, 1.0])
    got = R.resample_indices([0.5, 0.5], 0.0)
    check("resample_tie_selects_lower", got == [0, 0], repr(got))
    check("points_u0", R.sample_points(0.0, 2) == [0.0, 0.5])
    got = R.resample_indices([0.0, 0.0, 1.0, 0.0], 0.3)
    check("resample_all_third", got == [2, 2, 2, 2], repr(got))
    got = R.resample_indices([0.0, 0.0, 1.0, 0.0], 0.0)
    check("resample_u0_selects_zero_weight_first", got == [0, 2, 2, 2],
          repr(got))
    got = R.resample_indices([1.0], 0.9999999999999999)
    check("resample_single", got == [0])
    got = R.resample_indices([R.NAN] * 5, 0.7)
    check("resample_nan_all_first", got == [0] * 5, repr(got))
    # Ten weights of 0.1 sum to 0.9999999999999999; the last point for the
    # largest u below 1 is 1.0 and must select the last particle.
    w = [0.1] * 10
    check("ten_tenths_sum", R.cumulative_weights(w)[-1] == 0.9999999999999999)
    u = 0.9999999999999999
    check("last_point_is_one", R.sample_points(u, 10)[-1] == 1.0)
    got = R.resample_indices(w, u)
    check("resample_point_above_last_cum", got[-1] == 9, repr(got))
    # The cloud is copied whole, column by column.
    src = R.UniformSource(0)
    parts = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]   # 3 particles of 2 values
    new = R.systematic_resample(src, [0.0, 0.0, 1.0], parts, 2)
    check("resample_copies_columns", new == [5.0, 6.0] * 3)
    check("resample_draws_one", src.draws == 1)


def test_shared_layout_helpers():
    # tests/common/pflik_testing.py writes the layout out a second time for
    # the other scripts; it must agree with the reference's.
    lengths, starts = [], []
    for ns in range(4):
        for nq in range(4):
            for no in range(4):
                for nt in (0, 1, 5):
                    counts = (ns, nq, no, nt)
                    if T.required_length(*counts) != R.required_length(*counts):
                        lengths.append(counts)
                    first = dict((name, T.block_start(name, *counts) + 1)
                                 for name in R.BLOCK_NAMES)
                    want = dict((name, pos[0]) for name, pos
                                in R.block_positions(*counts).items())
                    if first != want:
                        starts.append(counts)
    check("shared_required_length", not lengths, repr(lengths[:5]))
    check("shared_block_start", not starts, repr(starts[:5]))
    check("shared_block_names", T.BLOCK_NAMES == R.BLOCK_NAMES
          and T.HEADER_NAMES == R.HEADER_NAMES)


# ---------------------------------------------------------------------------
# Whole filter
# ---------------------------------------------------------------------------

def pack(seed, n_particles, n_states, n_quad, n_obs, n_periods, blocks):
    v = [float(seed), float(n_particles), float(n_states), float(n_quad),
         float(n_obs), float(n_periods)]
    sizes = R.block_sizes(n_states, n_quad, n_obs, n_periods)
    for name, size in zip(R.BLOCK_NAMES, sizes):
        b = [float(x) for x in blocks.get(name, [0.0] * size)]
        assert len(b) == size, name
        v.extend(b)
    return v


def test_filter():
    # Quadratic block follows c <- 1 + c: it is 1 after the cloud and t + 1
    # after period t; observing it exactly with unit noise gives
    # -0.5*log(2*pi) in every period.
    T = 5
    v = pack(11, 4, 1, 1, 1, T, {
        "shock_loading": [1.0], "trans_matrix": [0.5],
        "obs_loading": [1.0, 0.0], "obs_noise_scale": [1.0],
        "quad_const": [1.0], "quad_linear": [1.0, 0.0],
        "observations": [float(t + 1) for t in range(1, T + 1)],
        "init_chol": [1.0],
    })
    out = R.pflik(v)
    check("quad_block_counts_periods",
          all(R.same_double(x, -0.9189385332046727) for x in out), repr(out))
    # No observations: every period contributes exactly 0.
    v = pack(-3, 7, 2, 1, 0, 4, {"trans_matrix": [0.5, 0, 0, 0.5],
                                 "shock_loading": [1, 0, 0, 1],
                                 "init_chol": [1, 0, 0, 1]})
    out = R.pflik(v)
    check("no_obs_zero_loglik", out == [0.0] * 4, repr(out))
    # Draw count: n_states * N * (T + 1) + T.
    for (ns, nq, no, T, N) in ((2, 1, 1, 3, 5), (0, 2, 1, 4, 3),
                               (3, 0, 2, 0, 6), (1, 1, 1, 2, 1)):
        blocks = {}
        v = pack(1, N, ns, nq, no, T, blocks)
        for i in range(no):  # unit standard deviations
            v[6 + R.block_positions(ns, nq, no, T)["obs_noise_scale"][0] - 7
              + i * no + i] = 1.0
        trace = []
        R.particle_filter(R.unpack(v), trace)
        check("draw_count_%d_%d_%d_%d_%d" % (ns, nq, no, T, N),
              trace[-1]["draws"] == ns * N * (T + 1) + T,
              "got %d" % trace[-1]["draws"])
    # Determinism and dependence on the seed.
    base = pack(9, 6, 2, 1, 2, 3, {
        "trans_matrix": [0.6, 0.1, -0.2, 0.4],
        "shock_loading": [1.0, 0.2, 0.0, 0.7],
        "obs_loading": [1.0, 0.3, 0.5, -0.4, 0.2, 1.1],
        "obs_noise_scale": [0.8, 0.0, 0.0, 1.3],
        "quad_const": [0.1], "quad_linear": [0.2, 0.1, -0.1],
        "quad_hessian": [0.05, 0.0, 0.01, 0.0, 0.02, 0.0, 0.01, 0.0, 0.03],
        "observations": [0.5, -0.2, 1.0, 0.3, 0.0, -0.7],
        "init_mean": [0.1, -0.1], "init_chol": [1.0, 0.0, 0.3, 0.9],
    })
    a = R.pflik(base)
    b = R.pflik(list(base))
    check("filter_deterministic", all(R.same_double(x, y)
                                      for x, y in zip(a, b)))
    check("filter_finite", all(math.isfinite(x) for x in a), repr(a))
    other = list(base)
    other[0] = 10.0
    c = R.pflik(other)
    check("filter_seed_matters", any(x != y for x, y in zip(a, c)))
    more = list(base)
    more[1] = 7.0
    d = R.pflik(more)
    check("filter_particles_matter", all(x != y for x, y in zip(a, d)))
    # One particle: the loglik is that particle's log weight.  With
    # n_states = 0 and n_quad = 0 the particle is empty, so every period
    # gives the log density of the raw observation.
    v = pack(0, 1, 0, 0, 1, 3, {"obs_const": [0.5], "obs_noise_scale": [2.0],
                               "observations": [0.5, 2.5, -1.5]})
    out = R.pflik(v)
    want = [-(math.log(2.0) + 0.9189385332046727) - ((o - 0.5) / 2.0) ** 2 * 0.5
            for o in (0.5, 2.5, -1.5)]
    check("single_particle_no_state", all(R.same_double(x, y)
                                          for x, y in zip(out, want)),
          repr((out, want)))
    # Two small standard deviations whose product underflows: NaN everywhere.
    v = pack(4, 3, 1, 0, 2, 2, {"shock_loading": [1.0],
                               "obs_noise_scale": [1e-200, 0.0, 0.0, 1e-200],
                               "init_chol": [1.0]})
    out = R.pflik(v)
    check("underflow_product_nan", all(math.isnan(x) for x in out), repr(out))


class FixedSource:
    """A stand-in uniform source that returns the given values in turn."""

    def __init__(self, values):
        self.values = list(values)
        self.draws = 0

    def draw(self):
        self.draws += 1
        return self.values.pop(0)


def test_rounding_order():
    # Tail split: some p give a tail value of exactly 5.0, which takes the
    # near-tail formula.
    p = 1.3887943864963948e-11
    check("r_exactly_5", math.sqrt(-math.log(p)) == 5.0)
    near = -R.ieee_div(R.poly_eval(8, R.PPND_C, 5.0 - 1.6),
                       R.poly_eval(8, R.PPND_D, 5.0 - 1.6))
    far = -R.ieee_div(R.poly_eval(8, R.PPND_E, 0.0),
                      R.poly_eval(8, R.PPND_F, 0.0))
    check("r_5_branches_differ", near != far)
    check_same("r_5_takes_near_tail", R.normal_quantile(p), near)
    # Sample points are a division by N: ((0.5 - 1) + i) / 5 is the double
    # nearest to (2i - 1) / 10; multiplying by 1/5 would give
    # 0.30000000000000004 for i = 2.
    check("points_divide_by_n", R.sample_points(0.5, 5) ==
          [0.1, 0.3, 0.5, 0.7, 0.9], repr(R.sample_points(0.5, 5)))
    # Quadratic map: (const + linear) + quadratic.  1e16 + 1 rounds back to
    # 1e16 (a tie, to even), so the quadratic 1 is lost too; 1e16 + (1 + 1)
    # would be 1e16 + 2.
    c = R.quad_map(1, 1, [1e16], [1.0], [1.0], [1.0])
    check("quad_map_sum_order", c == [1e16], repr(c))
    # Quadratic map with two outputs over two inputs, non-symmetric blocks:
    # H_1 = [[1, 2], [3, 4]], H_2 = [[5, 6], [7, 8]] (column-major storage
    # 1, 3, 2, 4, 5, 7, 6, 8), z = (1, 10):
    # z'H_1 z = 1 + 2*10 + 3*10 + 4*100 = 451, z'H_2 z = 5 + 60 + 70 + 800.
    # quad_linear rows (1, 0) and (0, 1): L = (1, 10).
    c = R.quad_map(2, 2, [0.0, 0.0], [1.0, 0.0, 0.0, 1.0],
                   [1.0, 3.0, 2.0, 4.0, 5.0, 7.0, 6.0, 8.0], [1.0, 10.0])
    check("quad_map_two_by_two", c == [452.0, 945.0], repr(c))
    # New state = (trans_const + T) + S.  With T = 1 and 0 < S < 1:
    # (1e16 + 1) + S = 1e16, whereas 1e16 + (1 + S) would be 1e16 + 2.
    s_val = R.normal_quantile(0.75)
    check("state_shock_in_unit", 0.5 < s_val < 1.0)
    m = {"n_states": 1, "n_quad": 0, "n_vars": 1, "trans_const": [1e16],
         "trans_matrix": [1.0], "shock_loading": [1.0], "quad_const": [],
         "quad_linear": [], "quad_hessian": []}
    parts = [1.0]
    src = FixedSource([0.75])
    R.propagate_particle(src, m, parts, 0)
    check("state_sum_order", parts == [1e16], repr(parts))
    # The transition uses trans_matrix(i, c) * x_old(c), not its transpose,
    # and every term uses the old state: A = [[0, 1], [0, 0]], x = (2, 3)
    # gives T = (3, 0).
    m = {"n_states": 2, "n_quad": 0, "n_vars": 2, "trans_const": [0.0, 0.0],
         "trans_matrix": [0.0, 0.0, 1.0, 0.0], "shock_loading": [0.0] * 4,
         "quad_const": [], "quad_linear": [], "quad_hessian": []}
    parts = [2.0, 3.0]
    R.propagate_particle(FixedSource([0.5, 0.5]), m, parts, 0)
    check("transition_not_transposed", parts == [3.0, 0.0], repr(parts))
    # The initial factor is used as stored: init_chol with first row (1, 2)
    # and second row (0, 1) maps deviates (e1, e2) to (e1 + 2 e2, e2).
    e1, e2 = R.normal_quantile(0.9), R.normal_quantile(0.7)
    m = {"n_states": 2, "n_quad": 0, "n_vars": 2, "init_mean": [0.0, 0.0],
         "init_chol": [1.0, 0.0, 2.0, 1.0], "quad_const": [],
         "quad_linear": [], "quad_hessian": []}
    parts = [0.0, 0.0]
    R.init_particle(FixedSource([0.9, 0.7]), m, parts, 0)
    check("init_chol_as_stored", parts == [e1 + 2.0 * e2, e2], repr(parts))
    # The initial quadratic block sees a zero quadratic row: with
    # quad_const 1, quad_linear (5, 7), H = [[h11, h12], [h21, h22]] the
    # block is 1 + 7x + h22 x^2 (here x = 0 + 1 * e, e = nq(0.9)).
    x = R.normal_quantile(0.9)
    m = {"n_states": 1, "n_quad": 1, "n_vars": 2, "init_mean": [0.0],
         "init_chol": [1.0], "quad_const": [1.0], "quad_linear": [5.0, 7.0],
         "quad_hessian": [11.0, 21.0, 12.0, 22.0]}
    parts = [0.0, 0.0]
    R.init_particle(FixedSource([0.9]), m, parts, 0)
    check("init_quad_block", parts == [(1.0 + 7.0 * x) + x * (22.0 * x), x],
          repr(parts))
    # Observations are stored series by series: with no particle content,
    # one particle and unit noise, period t sees (o(t,1), o(t,2)).
    o = [0.5, -1.0, 2.0, 3.0, 0.25, -4.0]   # o(1..3, 1), o(1..3, 2)
    v = pack(0, 1, 0, 0, 2, 3, {"obs_noise_scale": [1.0, 0.0, 0.0, 1.0],
                               "observations": o})
    out = R.pflik(v)
    want = [-(0.0 + 1.8378770664093453) - (a * a + b * b) * 0.5
            for a, b in ((0.5, 3.0), (-1.0, 0.25), (2.0, -4.0))]
    check("observation_rows", out == want, repr((out, want)))
    # Log weight: observation minus constant first, then the loading term.
    # (1e16 - 1e16) - 1 = -1, a residual of -1; 1e16 - (1e16 + 1) and
    # (1e16 - 1) - 1e16 would both give 0 (1e16 + 1 rounds to 1e16).
    got = lw1([1.0], [1e16], [1e16], [1.0], [1.0])
    check_same("residual_order", got, -0.9189385332046727 - 0.5)


def test_khat():
    """The reference's khat: the tail length, equal weights against the
    constant-tail closed form, the shape of Pareto draws, NaN cases."""
    for n, m in ((20, 4), (21, 5), (225, 45), (226, 46), (1000, 95), (10001, 301)):
        check("tail_length_%d" % n, R.tail_length(n) == m, repr(R.tail_length(n)))
    for n in (21, 100, 1000):
        big = R.tail_length(n)
        g = 30 + math.isqrt(big)
        s = [math.sqrt(g / (j - 0.5)) for j in range(1, g + 1)]
        u = [1.0 + (1.0 - x) / 3.0 for x in s]
        lk = [math.log((x - 1.0) / 3.0) for x in s]
        ls = [big * (math.log(-a / b) - b - 1.0) for a, b in zip(u, lk)]
        w = [math.exp(x - max(ls)) for x in ls]
        flat = (big * math.log(1.0 - sum(a * b for a, b in zip(u, w)) / sum(w)) + 5.0) / (big + 10)
        check_close("khat_equal_weights_%d" % n, R.period_khat([1.0 / n] * n, 0.0), flat, 1e-12)
    # Pareto draws w = U^-k: the estimate's standard error is about
    # (1 + k) / sqrt(M), M = 424 for N = 20000; four of them.
    import random
    rng = random.Random(27)
    for k in (0.3, 0.7, 1.2):
        w = [(rng.random() + 2.0 ** -54) ** -k for _ in range(20000)]
        total = sum(w)
        got = R.period_khat([x / total for x in w], 0.0)
        check_close("khat_pareto_%g" % k, got, k, 4.0 * (1.0 + k) / math.sqrt(424.0))
    check("khat_nan_loglik", math.isnan(R.period_khat([0.01] * 100, R.NAN)))
    check("khat_too_few", math.isnan(R.period_khat([0.05] * 20, 0.0)))


if __name__ == "__main__":
    sys.exit(T.run_tests(globals(), CHECKS))

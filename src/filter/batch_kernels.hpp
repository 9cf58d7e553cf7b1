// The batched kernels, written once and compiled once per instruction set:
// the including file defines PFLIK_BATCH_NS (the namespace), and
// PFLIK_BATCH_LANES (W), and has included <cmath>, <cstddef>, <cstdint>,
// "pflik/random.hpp" and "batch.hpp" (and, for the x86 vector sets,
// <immintrin.h>) before it switched the target.
//
// A batch is W consecutive particles, lane l holding particle b + l, b a
// multiple of W.
// A batch that runs past the end of the range fills its spare lanes with
// copies of its last particle; they are computed and never stored. The
// scratch holds the batch in structure-of-arrays form, one Lanes vector per
// row of a particle, so the sums below run over rows with every lane doing
// the scalar sequence of the plain steps: each sum starts from 0.0 and adds
// its terms one at a time in increasing index, every product rounded.

#if defined(__GNUC__) && !defined(__clang__)
// Vectors wider than the baseline registers change the calling convention
// of non-inlined functions; all of them stay within the including file.
// GCC reports this at the end of the file, so the note stays off for all
// of it.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "../random/ppnd16.hpp"

namespace pflik::detail::PFLIK_BATCH_NS {

#include "batch_lanes.hpp"

namespace {

// The near tail of normal_quantile in every lane, for lanes with p
// outside the central region: r = sqrt(-ln(q < 0 ? p : 1 - p)) - 1.6,
// then poly(c, r) / poly(d, r) with Horner's scheme from s = 0, negated
// below the centre (q = p - 0.5); the logarithm is taken lane by lane
// (std::log), where 0 < p < 1, for the lanes in `wanted` (the others'
// results are not used). The lanes outside the near tail or outside
// 0 < p < 1 (the far tail, the clamps p <= 0 and p >= 1, NaN) are replaced
// by the scalar normal_quantile.
inline Lanes tail_quantile_lanes(const Lanes& p, unsigned wanted) {
    const Lanes q = p - splat(0.5);
    const Mask below = q < splat(0.0);
    const Mask open = (p > splat(0.0)) & (p < splat(1.0));
    const Lanes side = select(below, p, splat(1.0) - p);
    Lanes minus_log = splat(1.0);
    for (unsigned bits = lane_bits(open) & wanted; bits != 0; bits &= bits - 1) {
        const unsigned l = lowest_lane(bits);
        minus_log[l] = -std::log(side[l]);
    }
    const Lanes t = sqrt_lanes(minus_log);
    const Mask near = open & (t <= splat(5.0));
    const Lanes x = t - splat(1.6);
    Lanes num = splat(0.0);
    Lanes den = splat(0.0);
    for (int i = 7; i >= 0; --i) {
        num = num * x + splat(ppnd16::c[i]);
        den = den * x + splat(ppnd16::d[i]);
    }
    Lanes out = negate_where(below, num / den);
    for (unsigned bits = lane_bits(~near) & wanted; bits != 0; bits &= bits - 1) {
        const unsigned l = lowest_lane(bits);
        out[l] = normal_quantile(p[l]);
    }
    return out;
}

// Appends the lanes of p selected by bits to spill[n...] and their
// positions first + l to where[n...]; returns the new n. With AVX-512 the
// selected lanes are packed in registers and stored whole, so spill and
// where need W - 1 places of room beyond the last one used.
inline std::size_t append_lanes(const Lanes& p, unsigned bits, std::uint32_t first, double* spill,
                                std::uint32_t* where, std::size_t n) {
#if PFLIK_BATCH_AVX512
    const __m512i at = _mm512_add_epi64(_mm512_set1_epi64(first),
                                        _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
    const __mmask8 k = static_cast<__mmask8>(bits);
    store(spill + n, (Lanes)_mm512_maskz_compress_pd(k, (__m512d)p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(where + n),
                        _mm512_maskz_cvtepi64_epi32(0xff, _mm512_maskz_compress_epi64(k, at)));
    return n + static_cast<std::size_t>(__builtin_popcount(bits));
#else
    for (; bits != 0; bits &= bits - 1) {
        const unsigned l = lowest_lane(bits);
        spill[n] = p[l];
        where[n] = first + l;
        ++n;
    }
    return n;
#endif
}

// Row c of W values at v + c * W becomes normal_quantile of itself, lane
// by lane, for c < rows. The central region |p - 0.5| <= 0.425 is
// evaluated in all lanes of every row: r = 0.180625 - q*q, then
// (q * poly(a, r)) / poly(b, r) with Horner's scheme from s = 0. The other
// values (about one in seven) are collected from all rows into `spill` and
// their positions into `where` (room for rows * W + W values each), W at a
// time through tail_quantile_lanes, and put back.
inline void quantile_rows(double* v, std::size_t rows, double* spill, std::uint32_t* where) {
    std::size_t n = 0;
    for (std::size_t c = 0; c < rows; ++c) {
        const Lanes p = load(v + c * kLanes);
        const Lanes q = p - splat(0.5);
        const Lanes r = splat(0.180625) - q * q;
        Lanes num = splat(0.0);
        Lanes den = splat(0.0);
        for (int i = 7; i >= 0; --i) {
            num = num * r + splat(ppnd16::a[i]);
            den = den * r + splat(ppnd16::b[i]);
        }
        store(v + c * kLanes, (q * num) / den);
        n = append_lanes(p, lane_bits(~within(q, -0.425, 0.425)),
                         static_cast<std::uint32_t>(c * kLanes), spill, where, n);
    }
    for (std::size_t b = 0; b < n; b += kLanes) {
        const std::size_t valid = n - b < kLanes ? n - b : kLanes;
        Lanes p;
        if (valid == kLanes) {
            p = load(spill + b);
        } else {
            p = splat(0.5);
            for (std::size_t l = 0; l < valid; ++l) p[l] = spill[b + l];
        }
        const Lanes t = tail_quantile_lanes(p, (1u << valid) - 1u);
        for (std::size_t l = 0; l < valid; ++l) v[where[b + l]] = t[l];
    }
}

// Scratch of one batch, carved from the thread's 64-byte aligned buffer.
struct BatchScratch {
    Lanes* x_old;  // n_states: the states the period starts from
    Lanes* e;      // n_states: normal deviates
    Lanes* z;      // n_vars: the map input, then the particle after the step
    Lanes* c;      // n_quad: the map output
    Lanes* load;   // n_obs: the loading term
    double* spill;          // kChunkBatches * n_states + 1 rows of W: the
                            // deviates outside the centre
    std::uint32_t* where;   // as many: their positions
};

inline BatchScratch carve(const BatchProblem& pr, double* scratch) {
    Lanes* next = reinterpret_cast<Lanes*>(scratch);
    BatchScratch s;
    s.x_old = next;
    next += pr.n_states;
    s.e = next;
    next += pr.n_states;
    s.z = next;
    next += pr.n_vars;
    s.c = next;
    next += pr.n_quad;
    s.load = next;
    next += pr.n_obs;
    s.spill = reinterpret_cast<double*>(next);
    next += kChunkBatches * static_cast<std::size_t>(pr.n_states) + 1;
    s.where = reinterpret_cast<std::uint32_t*>(next);
    return s;
}

// The cloud is kept batch by batch: the batch of particles [b, b + w),
// b a multiple of W and w = min(W, N - b), occupies the n_vars * w doubles
// from b * n_vars on, row after row, each row holding its w particles in
// order. Particle a's element r therefore lies at
//   block(a) * n_vars + r * width(a) + (a - block(a)),
// block(a) = a - a mod W, width(a) = min(W, N - block(a)).
inline void cloud_position(std::size_t a, std::size_t nv, std::size_t N, std::int64_t& at,
                           std::int64_t& step) {
    const std::size_t block = a - a % kLanes;
    const std::size_t width = N - block < kLanes ? N - block : kLanes;
    at = static_cast<std::int64_t>(block * nv + (a - block));
    step = static_cast<std::int64_t>(width);
}

// The deviates of a chunk: the uniforms of particles [begin, end), laid
// out as UniformBlock::fill_lanes leaves them, become their normal
// quantiles in place, all whole batches' rows in one pass (so the values
// outside the central region fill whole vectors); a last, partial batch
// keeps its uniforms and is converted by batch_deviates.
inline void chunk_deviates(std::size_t ns, double* uniforms, std::size_t begin, std::size_t end,
                           const BatchScratch& s) {
    const std::size_t whole = (end - begin) / kLanes;
    quantile_rows(uniforms, whole * ns, s.spill, s.where);
}

// e(c) = deviate c of the lane's particle, c < n_states, for the batch
// whose values start at `values`: rows of `valid` values, one per particle,
// already converted by chunk_deviates when the batch is whole, uniforms to
// convert here otherwise (spare lanes repeat the last valid particle).
inline void batch_deviates(std::size_t ns, const double* values, std::size_t valid,
                           const BatchScratch& s) {
    Lanes* const e = s.e;
    if (valid == kLanes) {
        for (std::size_t c = 0; c < ns; ++c) e[c] = load(values + c * kLanes);
        return;
    }
    for (std::size_t c = 0; c < ns; ++c)
        for (std::size_t l = 0; l < kLanes; ++l)
            e[c][l] = values[c * valid + (l < valid ? l : valid - 1)];
    quantile_rows(reinterpret_cast<double*>(e), ns, s.spill, s.where);
}

// Row r of the batch's starting particles into rows[r] (rows 0..n_vars-1
// of the map input and old states, see row_target), lane l from particle
// a[l] of the cloud `from` (N particles, laid out as cloud_position says).
// With AVX-512, when all a[l] lie in two or in four neighbouring full
// blocks, each row is put together from those blocks' rows with one or
// two two-block lane permutations (and a blend); otherwise, and on the
// other paths, the values are moved one at a time.
template <class Target>
inline void load_rows(const double* from, std::size_t nv, std::size_t N, const std::size_t* a,
                      Target row) {
#if PFLIK_BATCH_AVX512
    std::size_t lo = a[0], hi = a[0];
    for (std::size_t l = 1; l < kLanes; ++l) {
        lo = a[l] < lo ? a[l] : lo;
        hi = a[l] > hi ? a[l] : hi;
    }
    const std::size_t first = lo - lo % kLanes;
    // Lane l's place in the blocks from `first` on; a two-block permutation
    // reads its low four bits.
    Index pick;
    for (std::size_t l = 0; l < kLanes; ++l) pick[l] = static_cast<std::int64_t>(a[l] - first);
    const double* const b0 = from + first * nv;
    if (hi < first + 2 * kLanes && first + 2 * kLanes <= N) {
        const double* const b1 = b0 + kLanes * nv;
        for (std::size_t r = 0; r < nv; ++r)
            row(r) = (Lanes)_mm512_permutex2var_pd((__m512d)load(b0 + r * kLanes), (__m512i)pick,
                                                   (__m512d)load(b1 + r * kLanes));
        return;
    }
    if (hi < first + 4 * kLanes && first + 4 * kLanes <= N) {
        const double* const b1 = b0 + kLanes * nv;
        const double* const b2 = b1 + kLanes * nv;
        const double* const b3 = b2 + kLanes * nv;
        const __m512i index = (__m512i)pick;
        const __mmask8 upper = _mm512_cmpge_epi64_mask(index, _mm512_set1_epi64(2 * kLanes));
        for (std::size_t r = 0; r < nv; ++r) {
            const std::size_t at = r * kLanes;
            const __m512d low =
                _mm512_permutex2var_pd((__m512d)load(b0 + at), index, (__m512d)load(b1 + at));
            const __m512d high =
                _mm512_permutex2var_pd((__m512d)load(b2 + at), index, (__m512d)load(b3 + at));
            row(r) = (Lanes)_mm512_mask_blend_pd(upper, low, high);
        }
        return;
    }
#endif
    for (std::size_t l = 0; l < kLanes; ++l) {
        std::int64_t at, step;
        cloud_position(a[l], nv, N, at, step);
        const double* const p = from + at;
        for (std::size_t r = 0; r < nv; ++r) row(r)[l] = p[static_cast<std::int64_t>(r) * step];
    }
}

// Asks the cache for the blocks of the cloud `from` that hold the
// ancestors of the batch at b (from its first to its last lane's block),
// when that batch is whole and they span at most four blocks; a few
// batches ahead, this hides the latency of reading the previous period's
// cloud. Only a hint: nothing is read.
inline void prefetch_ancestors(const double* from, std::size_t nv, std::size_t N,
                               const double* ancestors, std::size_t b, std::size_t end) {
    if (b + kLanes > end) return;
    const std::size_t lo = static_cast<std::size_t>(ancestors[b]);
    const std::size_t hi = static_cast<std::size_t>(ancestors[b + kLanes - 1]);
    const std::size_t first = lo - lo % kLanes;
    std::size_t stop = hi - hi % kLanes + kLanes;
    if (stop > N) stop = N;
    if (hi < lo || stop - first > 4 * kLanes) return;
    const double* const p0 = from + first * nv;
    const double* const p1 = from + stop * nv;
#if defined(__GNUC__) || defined(__clang__)
    for (const double* p = p0; p < p1; p += 64 / sizeof(double)) __builtin_prefetch(p, 0, 3);
#else
    (void)p0;
    (void)p1;
#endif
}

// Asks the cache for the lines of the cloud `to` that the whole batch at b
// will be written to, so that its stores need not wait for them.
inline void prefetch_for_writing(const double* to, std::size_t nv, std::size_t b,
                                 std::size_t end) {
    if (b + kLanes > end) return;
#if defined(__GNUC__) || defined(__clang__)
    const double* const block = to + b * nv;
    for (std::size_t r = 0; r < nv * kLanes; r += 64 / sizeof(double))
        __builtin_prefetch(block + r, 1, 3);
#else
    (void)to;
    (void)nv;
#endif
}

// out(i) = sum_c m(i, c) v(c) for an n x n column-major m, each element
// from 0.0 in increasing c.
inline void matrix_times(std::size_t n, const double* m, const Lanes* v, Lanes* out) {
    for (std::size_t i = 0; i < n; ++i) {
        Lanes s = splat(0.0);
        for (std::size_t c = 0; c < n; ++c) s = s + splat(m[i + c * n]) * v[c];
        out[i] = s;
    }
}

// J column products at once: p(jj) = sum_i h(i, jj) z(i) for the J
// consecutive columns of n_vars values starting at h, each from 0.0 in
// increasing i. Then Q = Q + z(j0 + jj) p(jj) in increasing jj. The J
// independent sums hide the latency of the additions. With Linear, the
// same pass over z also forms L = sum_i lin(i * nq) z(i) from 0.0 in
// increasing i (the linear term of the output, whose coefficients lie nq
// apart).
template <int J, bool Linear>
inline Lanes column_block(std::size_t nv, const double* h, const Lanes* z, std::size_t j0,
                          Lanes Q, const double* lin, std::size_t nq, Lanes& L) {
    Lanes p[J];
    for (int jj = 0; jj < J; ++jj) p[jj] = splat(0.0);
    Lanes lsum = splat(0.0);
    for (std::size_t i = 0; i < nv; ++i) {
        const Lanes zi = z[i];
        for (int jj = 0; jj < J; ++jj) p[jj] = p[jj] + splat(h[i + jj * nv]) * zi;
        if (Linear) lsum = lsum + splat(lin[i * nq]) * zi;
    }
    if (Linear) L = lsum;
    for (int jj = 0; jj < J; ++jj) Q = Q + z[j0 + jj] * p[jj];
    return Q;
}

// The quadratic map of every lane: for k < n_quad,
//   c(k) = (quad_const(k) + L(k)) + Q(k),
//   L(k) = sum_j quad_linear(k, j) z(j),
//   Q(k) = sum_j z(j) P_k(j),  P_k(j) = sum_i H_k(i, j) z(i),
// each sum from 0.0 in increasing index. Each P_k(j) is used as soon as it
// is complete, so Q(k) takes its terms in the order of the plain map
// without storing P; L(k) is formed in the pass of the first columns.
inline void quad_map_lanes(const BatchProblem& pr, const Lanes* z, Lanes* c) {
    const std::size_t nv = static_cast<std::size_t>(pr.n_vars);
    const std::size_t nq = static_cast<std::size_t>(pr.n_quad);
    for (std::size_t k = 0; k < nq; ++k) {
        const double* H = pr.quad_hessian + k * nv * nv;
        const double* lin = pr.quad_linear + k;
        Lanes L = splat(0.0);
        Lanes Q = splat(0.0);
        std::size_t j = 0;
        if (nv >= 8) {
            Q = column_block<8, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 8;
        } else if (nv >= 4) {
            Q = column_block<4, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 4;
        } else if (nv >= 2) {
            Q = column_block<2, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 2;
        } else {
            Q = column_block<1, true>(nv, H, z, 0, Q, lin, nq, L);
            j = 1;
        }
        for (; j + 8 <= nv; j += 8) Q = column_block<8, false>(nv, H + j * nv, z, j, Q, lin, nq, L);
        for (; j + 4 <= nv; j += 4) Q = column_block<4, false>(nv, H + j * nv, z, j, Q, lin, nq, L);
        for (; j + 2 <= nv; j += 2) Q = column_block<2, false>(nv, H + j * nv, z, j, Q, lin, nq, L);
        for (; j < nv; ++j) Q = column_block<1, false>(nv, H + j * nv, z, j, Q, lin, nq, L);

        c[k] = (splat(pr.quad_const[k]) + L) + Q;
    }
}

// Writes the batch at b with `valid` particles into the cloud: rows
// 0..n_quad-1 from c, the states from z.
inline void store_particles(std::size_t nq, std::size_t nv, const BatchScratch& s,
                            double* cloud, std::size_t b, std::size_t valid) {
    double* const block = cloud + b * nv;
    if (valid == kLanes) {
        for (std::size_t k = 0; k < nq; ++k) store(block + k * kLanes, s.c[k]);
        for (std::size_t r = nq; r < nv; ++r) store(block + r * kLanes, s.z[r]);
        return;
    }
    for (std::size_t k = 0; k < nq; ++k)
        for (std::size_t l = 0; l < valid; ++l) block[k * valid + l] = s.c[k][l];
    for (std::size_t r = nq; r < nv; ++r)
        for (std::size_t l = 0; l < valid; ++l) block[r * valid + l] = s.z[r][l];
}

// load(i) = sum_k obs_loading(i, k) x(k) for x = (c, states of z), each
// from 0.0 in increasing k as obs_loading(i, k) x(k) + load(i); four
// series at a time in registers.
inline void loading_term(const double* obs_loading, std::size_t nq, std::size_t nv,
                         std::size_t no, const BatchScratch& s) {
    std::size_t i = 0;
    for (; i + 4 <= no; i += 4) {
        Lanes a0 = splat(0.0), a1 = splat(0.0), a2 = splat(0.0), a3 = splat(0.0);
        for (std::size_t k = 0; k < nv; ++k) {
            const Lanes x = k < nq ? s.c[k] : s.z[k];
            const double* const col = obs_loading + i + k * no;
            a0 = splat(col[0]) * x + a0;
            a1 = splat(col[1]) * x + a1;
            a2 = splat(col[2]) * x + a2;
            a3 = splat(col[3]) * x + a3;
        }
        s.load[i] = a0;
        s.load[i + 1] = a1;
        s.load[i + 2] = a2;
        s.load[i + 3] = a3;
    }
    for (; i < no; ++i) {
        Lanes a = splat(0.0);
        for (std::size_t k = 0; k < nv; ++k)
            a = splat(obs_loading[i + k * no]) * (k < nq ? s.c[k] : s.z[k]) + a;
        s.load[i] = a;
    }
}

void quantiles(const double* p, double* out, std::size_t n) {
    // Rows of W values, as the deviates of a batch with four states.
    constexpr std::size_t kRows = 4;
    Lanes v[kRows];
    double spill[(kRows + 1) * kLanes];
    std::uint32_t where[(kRows + 1) * kLanes];
    double* const flat = reinterpret_cast<double*>(v);
    for (std::size_t b = 0; b < n; b += kRows * kLanes) {
        const std::size_t valid = n - b < kRows * kLanes ? n - b : kRows * kLanes;
        for (std::size_t i = 0; i < kRows * kLanes; ++i) flat[i] = i < valid ? p[b + i] : 0.5;
        quantile_rows(flat, kRows, spill, where);
        for (std::size_t i = 0; i < valid; ++i) out[b + i] = flat[i];
    }
}

// Initial cloud: state = init_mean(i) + sum_c init_chol(i, c) eps(c), then
// the quadratic block is the map of (0, ..., 0, state).
void initial_cloud(const BatchProblem& pr, double* uniforms, double* to, std::size_t begin,
                   std::size_t end, double* scratch) {
    const std::size_t ns = static_cast<std::size_t>(pr.n_states);
    const std::size_t nq = static_cast<std::size_t>(pr.n_quad);
    const std::size_t nv = static_cast<std::size_t>(pr.n_vars);
    const BatchScratch s = carve(pr, scratch);
    chunk_deviates(ns, uniforms, begin, end, s);
    for (std::size_t b = begin; b < end; b += kLanes) {
        const std::size_t valid = end - b < kLanes ? end - b : kLanes;
        batch_deviates(ns, uniforms + (b - begin) * ns, valid, s);
        matrix_times(ns, pr.init_chol, s.e, s.x_old);
        for (std::size_t k = 0; k < nq; ++k) s.z[k] = splat(0.0);
        for (std::size_t i = 0; i < ns; ++i) s.z[nq + i] = splat(pr.init_mean[i]) + s.x_old[i];
        quad_map_lanes(pr, s.z, s.c);
        store_particles(nq, nv, s, to, b, valid);
    }
}

// One period for particles [begin, end), each starting from its
// ancestor's column of `from` (the resampling of the previous period):
//   state = (trans_const(i) + T(i)) + S(i), T = trans_matrix x_old,
//   S = shock_loading e; quadratic block = map of (old block, new state);
//   log weight = -(log_det + gauss_const) - 0.5 sum_i (res(i)/noise(i))^2,
//   res(i) = (obs_row(i) - obs_const(i)) - sum_k obs_loading(i, k) x(k),
// with x the particle after the step.
void propagate_and_weigh(const BatchProblem& pr, double* uniforms, const double* from,
                         const double* ancestors, double* to, double* log_weights,
                         std::size_t begin, std::size_t end, double* scratch) {
    const std::size_t ns = static_cast<std::size_t>(pr.n_states);
    const std::size_t nq = static_cast<std::size_t>(pr.n_quad);
    const std::size_t nv = static_cast<std::size_t>(pr.n_vars);
    const std::size_t no = static_cast<std::size_t>(pr.n_obs);
    const std::size_t N = static_cast<std::size_t>(pr.n_particles);
    const BatchScratch s = carve(pr, scratch);
    chunk_deviates(ns, uniforms, begin, end, s);
    for (std::size_t b = begin; b < end; b += kLanes) {
        const std::size_t valid = end - b < kLanes ? end - b : kLanes;
        auto row = [&](std::size_t r) -> Lanes& { return r < nq ? s.z[r] : s.x_old[r - nq]; };
        if (ancestors != nullptr) prefetch_ancestors(from, nv, N, ancestors, b + 4 * kLanes, end);
        prefetch_for_writing(to, nv, b + 4 * kLanes, end);
        if (ancestors == nullptr && valid == kLanes) {
            const double* const block = from + b * nv;
            for (std::size_t r = 0; r < nv; ++r) row(r) = load(block + r * kLanes);
        } else {
            std::size_t a[kLanes];
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::size_t j = b + (l < valid ? l : valid - 1);
                a[l] = ancestors ? static_cast<std::size_t>(ancestors[j]) : j;
            }
            load_rows(from, nv, N, a, row);
        }
        batch_deviates(ns, uniforms + (b - begin) * ns, valid, s);

        // T reads the old states from x_old, so writing the new state of row
        // i into z leaves the later rows' T as in the plain step.
        for (std::size_t i = 0; i < ns; ++i) {
            Lanes T = splat(0.0);
            for (std::size_t c = 0; c < ns; ++c) T = T + splat(pr.trans_matrix[i + c * ns]) * s.x_old[c];
            Lanes S = splat(0.0);
            for (std::size_t c = 0; c < ns; ++c) S = S + splat(pr.shock_loading[i + c * ns]) * s.e[c];
            s.z[nq + i] = (splat(pr.trans_const[i]) + T) + S;
        }
        quad_map_lanes(pr, s.z, s.c);

        loading_term(pr.obs_loading, nq, nv, no, s);
        Lanes Q = splat(0.0);
        for (std::size_t i = 0; i < no; ++i) {
            const Lanes r = (splat(pr.obs_centred[i]) - s.load[i]) / splat(pr.noise_diag[i]);
            Q = Q + r * r;
        }
        const Lanes w = splat(pr.weight_const) - Q * splat(0.5);

        store_particles(nq, nv, s, to, b, valid);
        if (valid == kLanes) {
            store(log_weights + b, w);
        } else {
            for (std::size_t l = 0; l < valid; ++l) log_weights[b + l] = w[l];
        }
    }
}

}  // namespace

constexpr BatchKernels kernels = {kLanes, quantiles, initial_cloud, propagate_and_weigh};

}  // namespace pflik::detail::PFLIK_BATCH_NS

#include "workloads.hpp"

#include <stdexcept>

#include "pflik/random.hpp"

namespace pflik::bench {
namespace {

// Uniforms in [0, 1) and normal deviates from std::mt19937_64, whose
// output the C++ standard fixes; distributions of the library are not
// used because their algorithms differ between implementations.
class Draws {
public:
    explicit Draws(std::uint64_t seed) : engine_(seed) {}
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
    // Uniform in (-scale, scale).
    double centred(double scale) { return scale * (2.0 * uniform() - 1.0); }
    double normal() { return normal_quantile(uniform()); }

private:
    std::mt19937_64 engine_;
};

struct Shape {
    const char* name;
    std::int32_t n_states, n_quad, n_obs, n_periods, n_particles;
};

const Shape kShapes[] = {
    {"dsge", 6, 10, 4, 100, 20000},
    {"small", 2, 1, 1, 200, 50000},
    {"wide", 10, 20, 6, 50, 5000},
};

// c(k) = (quad_const(k) + sum_j quad_linear(k, j) z(j)) + z' H_k z.
void quad_map(const Workload& w, const std::vector<double>& z, std::vector<double>& c) {
    const std::int32_t nv = w.counts.n_vars, nq = w.counts.n_quad;
    for (std::int32_t k = 0; k < nq; ++k) {
        double lin = 0.0, quad = 0.0;
        for (std::int32_t j = 0; j < nv; ++j) {
            lin = lin + w.arrays[7][k + j * nq] * z[j];
            double p = 0.0;
            for (std::int32_t i = 0; i < nv; ++i)
                p = p + w.arrays[8][i + (k * nv + j) * nv] * z[i];
            quad = quad + z[j] * p;
        }
        c[k] = (w.arrays[6][k] + lin) + quad;
    }
}

}  // namespace

Model Workload::view() const {
    const double* p[kBlockCount];
    for (int b = 0; b < kBlockCount; ++b) p[b] = arrays[b].data();
    return Model{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11]};
}

std::vector<double> Workload::pack() const {
    std::vector<double> v = {double(counts.seed),     double(counts.n_particles),
                             double(counts.n_states), double(counts.n_quad),
                             double(counts.n_obs),    double(counts.n_periods)};
    for (const auto& a : arrays) v.insert(v.end(), a.begin(), a.end());
    return v;
}

double Workload::multiply_adds() const {
    const double ns = counts.n_states, nq = counts.n_quad, nv = counts.n_vars,
                 no = counts.n_obs, N = counts.n_particles, T = counts.n_periods;
    const double map = nv * nq + nv * nv * nq + nv * nq;
    const double per_period = 2.0 * ns * ns + map + no * nv;
    return N * T * per_period + N * (ns * ns + map);
}

const std::vector<std::string>& workload_names() {
    static const std::vector<std::string> names = {"dsge", "small", "wide"};
    return names;
}

Workload make_workload(const std::string& name, std::int32_t n_particles,
                       std::int32_t n_periods) {
    const Shape* shape = nullptr;
    for (const Shape& s : kShapes)
        if (name == s.name) shape = &s;
    if (shape == nullptr) throw std::invalid_argument("unknown workload '" + name + "'");

    Workload w;
    w.name = name;
    Counts& k = w.counts;
    k.seed = 20240611;
    k.n_states = shape->n_states;
    k.n_quad = shape->n_quad;
    k.n_vars = shape->n_states + shape->n_quad;
    k.n_obs = shape->n_obs;
    k.n_periods = n_periods > 0 ? n_periods : shape->n_periods;
    k.n_particles = n_particles > 0 ? n_particles : shape->n_particles;
    const BlockSizes sizes = block_sizes(k);
    for (int b = 0; b < kBlockCount; ++b)
        w.arrays[b].assign(static_cast<std::size_t>(sizes.size[b]), 0.0);

    const std::int32_t ns = k.n_states, nq = k.n_quad, nv = k.n_vars, no = k.n_obs;
    // The model depends on the shape only, not on the sizes asked for.
    Draws d(0x5eed0000u + static_cast<std::uint64_t>(ns * 10000 + nq * 100 + no));
    auto& trans_const = w.arrays[0];
    auto& trans_matrix = w.arrays[1];
    auto& shock_loading = w.arrays[2];
    auto& obs_const = w.arrays[3];
    auto& obs_loading = w.arrays[4];
    auto& obs_noise = w.arrays[5];
    auto& quad_const = w.arrays[6];
    auto& quad_linear = w.arrays[7];
    auto& quad_hessian = w.arrays[8];
    auto& observations = w.arrays[9];
    auto& init_mean = w.arrays[10];
    auto& init_chol = w.arrays[11];

    // States: every row of |trans_matrix| sums to at most 0.95, so the
    // transition contracts; shocks are lower triangular.
    for (std::int32_t i = 0; i < ns; ++i) {
        trans_const[i] = d.centred(0.1);
        for (std::int32_t c = 0; c < ns; ++c) {
            trans_matrix[i + c * ns] = i == c ? 0.6 + d.centred(0.2) : d.centred(0.15 / ns);
            if (c < i) shock_loading[i + c * ns] = d.centred(0.1);
            if (c == i) shock_loading[i + c * ns] = 0.3 + d.centred(0.1);
        }
        init_mean[i] = d.centred(0.2);
        init_chol[i + i * ns] = 0.5;
    }
    // Quadratic block: small linear weight on its own previous values
    // (rows sum to at most 0.3) and a small Hessian, so the block is a
    // contraction in its own past and stays of the order of the states.
    for (std::int32_t q = 0; q < nq; ++q) {
        quad_const[q] = d.centred(0.1);
        for (std::int32_t j = 0; j < nv; ++j)
            quad_linear[q + j * nq] = j < nq ? d.centred(0.3 / nq) : d.centred(0.5 / ns);
        for (std::int32_t j = 0; j < nv; ++j)
            for (std::int32_t i = 0; i < nv; ++i) {
                const bool own = i < nq || j < nq;
                quad_hessian[i + (q * nv + j) * nv] = own ? d.centred(0.02 / nv) : d.centred(0.1 / ns);
            }
    }
    // Measurement: every series loads on states and quadratic values.
    for (std::int32_t i = 0; i < no; ++i) {
        obs_const[i] = d.centred(0.1);
        for (std::int32_t v = 0; v < nv; ++v)
            obs_loading[i + v * no] = v < nq ? d.centred(0.3) : d.centred(0.6);
        for (std::int32_t r = 0; r < no; ++r)
            obs_noise[i + r * no] = i == r ? 0.3 + d.centred(0.1) : 0.0;
    }

    // Data: one path of the model itself, from a draw of the initial state.
    std::vector<double> z(static_cast<std::size_t>(nv), 0.0), c(static_cast<std::size_t>(nq));
    std::vector<double> x(static_cast<std::size_t>(ns)), e(static_cast<std::size_t>(ns));
    for (std::int32_t i = 0; i < ns; ++i) z[nq + i] = init_mean[i] + init_chol[i + i * ns] * d.normal();
    quad_map(w, z, c);
    for (std::int32_t q = 0; q < nq; ++q) z[q] = c[q];
    for (std::int32_t t = 0; t < k.n_periods; ++t) {
        for (std::int32_t i = 0; i < ns; ++i) e[i] = d.normal();
        for (std::int32_t i = 0; i < ns; ++i) {
            double s = trans_const[i];
            for (std::int32_t c2 = 0; c2 < ns; ++c2)
                s = s + trans_matrix[i + c2 * ns] * z[nq + c2] + shock_loading[i + c2 * ns] * e[c2];
            x[i] = s;
        }
        for (std::int32_t i = 0; i < ns; ++i) z[nq + i] = x[i];
        quad_map(w, z, c);
        for (std::int32_t q = 0; q < nq; ++q) z[q] = c[q];
        for (std::int32_t i = 0; i < no; ++i) {
            double y = obs_const[i] + obs_noise[i + i * no] * d.normal();
            for (std::int32_t v = 0; v < nv; ++v) y = y + obs_loading[i + v * no] * z[v];
            observations[t + i * k.n_periods] = y;
        }
    }
    return w;
}

}  // namespace pflik::bench

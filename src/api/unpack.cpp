#include "pflik/layout.hpp"

#include <cmath>
#include <limits>

#include "util/checked_size.hpp"
#include "pflik/format.hpp"
#include "pflik/vocabulary.hpp"

namespace pflik {
namespace {

using detail::checked_add;
using detail::checked_mul;

// The extents a block's shape is made of, with their names.
enum class Extent { one, states, quad, vars, obs, periods, vars_times_quad };

constexpr const char* extent_name(Extent e) {
    switch (e) {
        case Extent::one: return "1";
        case Extent::states: return "n_states";
        case Extent::quad: return "n_quad";
        case Extent::vars: return "n_vars";
        case Extent::obs: return "n_obs";
        case Extent::periods: return "n_periods";
        case Extent::vars_times_quad: return "n_vars * n_quad";
    }
    return "";
}

struct Block {
    const char* name;
    Extent rows;
    Extent columns;
};

// The twelve blocks in packing order, with their shapes.
constexpr Block kBlocks[kBlockCount] = {
    {"trans_const", Extent::states, Extent::one},
    {"trans_matrix", Extent::states, Extent::states},
    {"shock_loading", Extent::states, Extent::states},
    {"obs_const", Extent::obs, Extent::one},
    {"obs_loading", Extent::obs, Extent::vars},
    {"obs_noise_scale", Extent::obs, Extent::obs},
    {"quad_const", Extent::quad, Extent::one},
    {"quad_linear", Extent::quad, Extent::vars},
    {"quad_hessian", Extent::vars, Extent::vars_times_quad},
    {"observations", Extent::periods, Extent::obs},
    {"init_mean", Extent::states, Extent::one},
    {"init_chol", Extent::states, Extent::states},
};

constexpr const char* kHeaderNames[kHeaderLength] = {"seed",   "n_particles", "n_states",
                                                     "n_quad", "n_obs",       "n_periods"};

std::int64_t extent(Extent e, const Counts& k) {
    switch (e) {
        case Extent::one: return 1;
        case Extent::states: return k.n_states;
        case Extent::quad: return k.n_quad;
        case Extent::vars: return k.n_vars;
        case Extent::obs: return k.n_obs;
        case Extent::periods: return k.n_periods;
        case Extent::vars_times_quad:
            return checked_mul(k.n_vars, k.n_quad);
    }
    return -1;
}

Unpacked reject(const char* identifier, std::string message) {
    Unpacked out;
    out.identifier = identifier;
    out.message = std::move(message);
    return out;
}

constexpr BlockShape shape(int b) {
    return BlockShape{kBlocks[b].name, extent_name(kBlocks[b].rows),
                      extent_name(kBlocks[b].columns)};
}

}  // namespace

const char* const kBlockNames[kBlockCount] = {
    kBlocks[0].name, kBlocks[1].name, kBlocks[2].name,  kBlocks[3].name,
    kBlocks[4].name, kBlocks[5].name, kBlocks[6].name,  kBlocks[7].name,
    kBlocks[8].name, kBlocks[9].name, kBlocks[10].name, kBlocks[11].name};

const BlockShape kBlockShapes[kBlockCount] = {shape(0), shape(1), shape(2), shape(3),
                                              shape(4), shape(5), shape(6), shape(7),
                                              shape(8), shape(9), shape(10), shape(11)};

Model model_from_blocks(const double* const (&b)[kBlockCount]) {
    return Model{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]};
}

void blocks_of(const Model& m, const double* (&b)[kBlockCount]) {
    const double* const in_order[kBlockCount] = {
        m.trans_const, m.trans_matrix, m.shock_loading, m.obs_const,    m.obs_loading, m.obs_noise_scale,
        m.quad_const,  m.quad_linear,  m.quad_hessian,  m.observations, m.init_mean,   m.init_chol};
    for (int i = 0; i < kBlockCount; ++i) b[i] = in_order[i];
}

BlockSizes block_sizes(const Counts& k) {
    BlockSizes out;
    std::int64_t total = kHeaderLength;
    for (int b = 0; b < kBlockCount; ++b) {
        const std::int64_t n =
            checked_mul(extent(kBlocks[b].rows, k), extent(kBlocks[b].columns, k));
        total = checked_add(total, n);
        if (total < 0) return out;
        out.size[b] = n;
    }
    out.required_length = total;
    out.ok = true;
    return out;
}

namespace {

// The counts from the six header values v[0..6): each must truncate toward
// zero into the int32 range, positions 2..6 must not be negative, and
// n_states + n_quad must fit in int32. On success out.ok and out.counts are
// set; otherwise out holds the rejection.
Unpacked read_header(const double* v) {
    std::int32_t header[kHeaderLength];
    for (int p = 0; p < kHeaderLength; ++p) {
        const double x = v[p];
        // Truncation toward zero lands in the int32 range exactly for these x;
        // NaN fails both comparisons.
        if (!(x > -2147483649.0 && x < 2147483648.0)) {
            return reject(id::kBadHeader,
                          "header value " + std::to_string(p + 1) + " (" + kHeaderNames[p] +
                              ") is " + format_double(x) +
                              "; it must be finite and truncate to a 32-bit integer");
        }
        header[p] = static_cast<std::int32_t>(x);
    }
    for (int p = 1; p < kHeaderLength; ++p) {
        if (header[p] < 0) {
            return reject(id::kNegativeCount, std::string(kHeaderNames[p]) + " is " +
                                                     std::to_string(header[p]) +
                                                     "; counts must not be negative");
        }
    }

    Unpacked out;
    Counts& k = out.counts;
    k.seed = header[0];
    k.n_particles = header[1];
    k.n_states = header[2];
    k.n_quad = header[3];
    k.n_obs = header[4];
    k.n_periods = header[5];
    const std::int64_t n_vars = static_cast<std::int64_t>(k.n_states) + k.n_quad;
    if (n_vars > std::numeric_limits<std::int32_t>::max()) {
        return reject(id::kBadHeader, "n_states + n_quad = " + std::to_string(k.n_states) +
                                             " + " + std::to_string(k.n_quad) + " = " +
                                             std::to_string(n_vars) +
                                             " exceeds the 32-bit limit 2147483647");
    }
    k.n_vars = static_cast<std::int32_t>(n_vars);
    out.ok = true;
    return out;
}

}  // namespace

Unpacked unpack_header(const double* header) {
    Unpacked out = read_header(header);
    if (!out.ok) return out;
    const BlockSizes sizes = block_sizes(out.counts);
    if (!sizes.ok) {
        return reject(id::kOutOfMemory, "the counts (" + counts_text(out.counts) +
                                            ") need more than 2^63 input elements");
    }
    out.required_length = sizes.required_length;
    return out;
}

Unpacked unpack(const double* v, std::int64_t length) {
    if (length < kHeaderLength) {
        const std::int64_t n = length < 0 ? 0 : length;
        return reject(id::kShortInput, "the input vector has " + std::to_string(n) +
                                           (n == 1 ? " element" : " elements") +
                                           ", fewer than the 6 header values");
    }
    Unpacked out = unpack_header(v);
    if (!out.ok) return out;
    const Counts& k = out.counts;
    if (length < out.required_length) {
        return reject(id::kShortInput,
                      "the input vector has " + std::to_string(length) +
                          " elements but the counts (" + counts_text(k) + ") require " +
                          std::to_string(out.required_length));
    }
    const BlockSizes sizes = block_sizes(k);
    const double* blocks[kBlockCount];
    std::int64_t position = kHeaderLength;
    for (int b = 0; b < kBlockCount; ++b) {
        blocks[b] = v + position;
        position += sizes.size[b];
    }
    out.model = model_from_blocks(blocks);
    return out;
}

}  // namespace pflik

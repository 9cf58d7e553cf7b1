// The packed input vector: a header of six counts, then twelve blocks.
//
//   position  content
//   1         seed
//   2         n_particles
//   3..6      n_states, n_quad, n_obs, n_periods
//   7..       trans_const, trans_matrix, shock_loading, obs_const,
//             obs_loading, obs_noise_scale, quad_const, quad_linear,
//             quad_hessian, observations, init_mean, init_chol
//
// Each block holds its array column-major, without gaps. Header values are
// truncated toward zero; elements past the required length are ignored.
#pragma once

#include <cstdint>
#include <string>

#include "pflik/model.hpp"

namespace pflik {

constexpr int kHeaderLength = 6;
constexpr int kBlockCount = 12;

// Names of the twelve blocks in packing order.
extern const char* const kBlockNames[kBlockCount];

// The shape of each block, in packing order: its name and its rows and
// columns as the count that gives them, one of "1", "n_states", "n_quad",
// "n_vars", "n_obs", "n_periods" and "n_vars * n_quad".
struct BlockShape {
    const char* name;
    const char* rows;
    const char* columns;
};
extern const BlockShape kBlockShapes[kBlockCount];

// The model whose twelve arrays are blocks[0..12) in packing order, and
// the blocks of a model in that order: the one mapping between the two.
Model model_from_blocks(const double* const (&blocks)[kBlockCount]);
void blocks_of(const Model& model, const double* (&blocks)[kBlockCount]);

// Element counts of the twelve blocks and their sum plus the header, in
// 64-bit arithmetic. ok is false when the sum does not fit in int64.
struct BlockSizes {
    std::int64_t size[kBlockCount] = {};
    std::int64_t required_length = 0;
    bool ok = false;
};
BlockSizes block_sizes(const Counts& counts);

// Outcome of unpacking: on success the counts and views into the vector;
// otherwise an identifier ("pflik:...") and a message.
struct Unpacked {
    bool ok = false;
    Counts counts;
    Model model;
    // The length the counts require: the header and the twelve blocks.
    std::int64_t required_length = 0;
    std::string identifier;
    std::string message;
};

// Validates the header and the length of v[0..length) and, when both are
// sound, returns views of the twelve blocks inside v. Nothing is allocated
// and no element past those it has checked to exist is read. Rejections:
//   pflik:shortInput     length < 6, or length < required length
//   pflik:badHeader      a header value NaN, infinite, or truncating outside
//                        the int32 range; n_states + n_quad above INT32_MAX
//   pflik:negativeCount  a count (positions 2..6) below zero
//   pflik:outOfMemory    the required length does not fit in 64 bits
// checked in this order: header length, header values, signs, n_vars,
// required length, vector length. Whether the counts can be filtered (at
// least one particle for a period) and the call fits in memory are the
// prepared call's checks (pflik/call.hpp), made next.
Unpacked unpack(const double* v, std::int64_t length);

// The counts of the six header values header[0..6) and the length they
// require, checked as unpack checks them (its rejections but those of the
// vector's length); the model is left empty. For a reader that learns from
// the header how much more to read.
Unpacked unpack_header(const double* header);

}  // namespace pflik

#include "batched/batch_storage.hpp"

namespace pflik::detail {
namespace {

// n rounded up to a whole number of 64-byte lines of T.
template <class T>
std::size_t whole_lines(std::size_t n) {
    constexpr std::size_t line = 64 / sizeof(T);
    return (n + line - 1) / line * line;
}

// The draws of one period: n_states per particle and the resampling draw.
std::size_t stream_length(const Counts& k, const Chunks& chunks) {
    return chunks.particles * static_cast<std::size_t>(k.n_states) + 1;
}

}  // namespace

BatchStorage::BatchStorage(const Counts& k, const BatchProblem& problem, std::size_t lanes,
                           const Chunks& chunks, int threads)
    : cloud(static_cast<std::size_t>(k.n_vars) * chunks.particles, "cloud"),
      next_cloud(static_cast<std::size_t>(k.n_vars) * chunks.particles, "cloud"),
      log_weights(chunks.particles, "log weights"),
      weights(chunks.particles, "weights"),
      cum_weights(chunks.particles, "running sums"),
      ancestors(chunks.particles, "ancestors"),
      noise_diag(static_cast<std::size_t>(k.n_obs), "noise scales"),
      obs_row(static_cast<std::size_t>(k.n_obs), "observation row"),
      obs_centred(static_cast<std::size_t>(k.n_obs), "observation row"),
      chunk_max(chunks.count, "chunk maxima"),
      scratch_stride(whole_lines<double>(scratch_doubles(problem, lanes))),
      positions_stride(whole_lines<std::uint32_t>(detail::scratch_positions(problem, lanes))),
      scratch_values(scratch_stride * static_cast<std::size_t>(threads), "batch scratch"),
      scratch_positions(positions_stride * static_cast<std::size_t>(threads), "batch scratch"),
      staged_stride(whole_lines<double>(chunks.size * static_cast<std::size_t>(k.n_states))),
      staged_values(staged_stride * static_cast<std::size_t>(threads), "uniforms"),
      stream{Buffer<double>(threads > 1 ? stream_length(k, chunks) : 0, "stream"),
             Buffer<double>(threads > 1 ? stream_length(k, chunks) : 0, "stream")} {}

ThreadScratch BatchStorage::scratch(int t) {
    ThreadScratch s;
    s.values = scratch_values.data() + scratch_stride * static_cast<std::size_t>(t);
    s.positions = scratch_positions.data() + positions_stride * static_cast<std::size_t>(t);
    return s;
}

}  // namespace pflik::detail

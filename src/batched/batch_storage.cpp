#include "batched/batch_storage.hpp"

#include "util/checked_size.hpp"

namespace pflik::detail {
namespace {

// n rounded up to a whole number of 64-byte lines of T.
template <class T>
std::size_t whole_lines(std::size_t n) {
    constexpr std::size_t line = 64 / sizeof(T);
    return (n + line - 1) / line * line;
}

// Bytes that `copies` Buffer<T>s of n values acquire; -1 when that does
// not fit in 64 bits.
template <class T>
std::int64_t buffer_bytes(std::int64_t n, std::int64_t copies = 1) {
    const std::int64_t values = checked_add(n, static_cast<std::int64_t>(Buffer<T>::kPad));
    return checked_mul(copies, checked_mul(values, static_cast<std::int64_t>(sizeof(T))));
}

}  // namespace

BatchSizes::BatchSizes(const Counts& k, std::size_t lanes, const Chunks& chunks, int threads_,
                       bool hilbert)
    : cloud(static_cast<std::size_t>(k.n_vars) * chunks.particles),
      particles(chunks.particles),
      sorted(hilbert ? chunks.particles : 0),
      series(static_cast<std::size_t>(k.n_obs)),
      chunk_count(chunks.count),
      threads(static_cast<std::size_t>(threads_)),
      scratch_stride(whole_lines<double>(scratch_doubles(k, lanes))),
      positions_stride(whole_lines<std::uint32_t>(scratch_positions(k, lanes))),
      staged_stride(whole_lines<double>(chunks.size * static_cast<std::size_t>(k.n_states))) {}

std::int64_t BatchStorage::bytes(const BatchSizes& z) {
    auto n = [](std::size_t v) { return static_cast<std::int64_t>(v); };
    const std::int64_t threads = n(z.threads);
    std::int64_t total = buffer_bytes<double>(n(z.cloud), 2);
    total = checked_add(total, buffer_bytes<double>(n(z.particles), 3));
    total = checked_add(total, buffer_bytes<std::int32_t>(n(z.particles)));
    total = checked_add(total, buffer_bytes<double>(n(z.sorted)));
    total = checked_add(total, buffer_bytes<double>(n(z.series), 3));
    total = checked_add(total, buffer_bytes<double>(n(z.chunk_count)));
    total = checked_add(total, buffer_bytes<double>(checked_mul(n(z.scratch_stride), threads)));
    total = checked_add(total,
                        buffer_bytes<std::uint32_t>(checked_mul(n(z.positions_stride), threads)));
    total = checked_add(total, buffer_bytes<double>(checked_mul(n(z.staged_stride), threads)));
    return total;
}

BatchStorage::BatchStorage(const BatchSizes& z)
    : cloud(z.cloud, "cloud"),
      next_cloud(z.cloud, "cloud"),
      log_weights(z.particles, "log weights"),
      weights(z.particles, "weights"),
      cum_weights(z.particles, "running sums"),
      ancestors(z.particles, "ancestors"),
      sorted_weights(z.sorted, "sorted weights"),
      noise_diag(z.series, "noise scales"),
      obs_row(z.series, "observation row"),
      obs_centred(z.series, "observation row"),
      chunk_max(z.chunk_count, "chunk maxima"),
      scratch_stride(z.scratch_stride),
      positions_stride(z.positions_stride),
      scratch_values(z.scratch_stride * z.threads, "batch scratch"),
      scratch_positions(z.positions_stride * z.threads, "batch scratch"),
      staged_stride(z.staged_stride),
      staged_values(z.staged_stride * z.threads, "uniforms") {}

ThreadScratch BatchStorage::scratch(int t) {
    ThreadScratch s;
    s.values = scratch_values.data() + scratch_stride * static_cast<std::size_t>(t);
    s.positions = scratch_positions.data() + positions_stride * static_cast<std::size_t>(t);
    return s;
}

}  // namespace pflik::detail

// Where the batched driver's uniforms come from: the stream in its order
// (the n_states draws of particle 1, then particle 2, ..., then a period's
// resampling draw), handed out chunk by chunk in the kernels' lane order,
// so that a particle's draws are the same whichever thread computes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "random/uniform_block.hpp"
#include "util/buffer.hpp"
#include "util/checked_size.hpp"
#include "util/storage_list.hpp"

namespace pflik::detail {

class Draws {
public:
    virtual ~Draws() = default;

    // On one thread (the calling one, or a worker of the step's job),
    // before step t + 1 (0: the initial cloud, then the periods
    // 1..n_periods) begins, while other threads may take step t's chunks.
    virtual void prepare(std::int32_t t) = 0;

    // The uniforms of particles [begin, end) of step t, arranged as
    // UniformBlock::fill_lanes arranges them, into out.
    virtual void chunk(std::int32_t t, std::size_t begin, std::size_t end, double* out) = 0;

    // Period t's resampling draw, once all its chunks are done.
    virtual double resampling_draw(std::int32_t t) = 0;
};

// Straight from the generator, on one thread: the chunks of a step in
// order, then the step's resampling draw.
class DirectDraws final : public Draws {
public:
    DirectDraws(UniformBlock& source, std::size_t n_states, std::size_t lanes)
        : source_(source), n_states_(n_states), lanes_(lanes) {}

    void prepare(std::int32_t) override {}
    void chunk(std::int32_t, std::size_t begin, std::size_t end, double* out) override {
        source_.fill_lanes(out, end - begin, n_states_, lanes_);
    }
    double resampling_draw(std::int32_t) override { return source_.draw(); }

private:
    UniformBlock& source_;
    const std::size_t n_states_;
    const std::size_t lanes_;
};

// Drawn a step ahead, for several threads: step 0's stream when made, and
// step t + 1's by prepare(t), into the other of two buffers, so that any
// thread can take any chunk of step t from its stream. A step's stream
// holds n_states draws per particle, then for a period its resampling
// draw.
//
// Step t's stream lies in buffer t % 2. prepare(t) writes only buffer
// (t + 1) % 2 while the chunks of step t read buffer t % 2, concurrently;
// that buffer's last readers were step t - 1's chunks, which all ended
// before step t began (ThreadPool::run is a full barrier), and step t's
// resampling draw is read from buffer t % 2 after its chunks end.
class DrawnAhead final : public Draws {
public:
    // What the streams are sized from: the particles of a step and the
    // draws of each.
    struct Sizes {
        std::size_t particles;
        std::size_t n_states;
    };

    // Bytes the two streams of these sizes acquire (util/storage_list.hpp),
    // or -1 when that does not fit in 64-bit arithmetic.
    static std::int64_t bytes(const Sizes& sizes) { return listed_bytes<DrawnAhead>(sizes); }

    // The two streams, each of particles * n_states draws and a period's
    // resampling draw.
    template <class F>
    static void each(const Sizes& z, F&& f) {
        const std::int64_t draws = checked_add(
            checked_mul(static_cast<std::int64_t>(z.particles), static_cast<std::int64_t>(z.n_states)), 1);
        f(&DrawnAhead::even_, draws, "stream");
        f(&DrawnAhead::odd_, draws, "stream");
    }

    DrawnAhead(UniformBlock& source, std::size_t particles, std::size_t n_states,
               std::size_t lanes, std::int32_t n_periods)
        : source_(source),
          particles_(particles),
          n_states_(n_states),
          lanes_(lanes),
          n_periods_(n_periods) {
        acquire_listed(*this, Sizes{particles, n_states});
        source_.fill(stream(0), length(0));
    }

    void prepare(std::int32_t t) override {
        if (t < n_periods_) source_.fill(stream(t + 1), length(t + 1));
    }
    void chunk(std::int32_t t, std::size_t begin, std::size_t end, double* out) override {
        stream_to_lanes(stream(t) + begin * n_states_, out, end - begin, n_states_, lanes_);
    }
    double resampling_draw(std::int32_t t) override { return stream(t)[length(t) - 1]; }

private:
    std::size_t length(std::int32_t t) const { return particles_ * n_states_ + (t > 0 ? 1 : 0); }
    double* stream(std::int32_t t) { return (t % 2 == 0 ? even_ : odd_).data(); }

    UniformBlock& source_;
    const std::size_t particles_;
    const std::size_t n_states_;
    const std::size_t lanes_;
    const std::int32_t n_periods_;
    // The streams of the even and the odd steps.
    Buffer<double> even_;
    Buffer<double> odd_;
};

// The caller's uniforms, the whole stream of the call in stream order: any
// thread takes any chunk of any step straight from them.
class SuppliedDraws final : public Draws {
public:
    SuppliedDraws(const double* values, std::size_t particles, std::size_t n_states,
                  std::size_t lanes)
        : values_(values), particles_(particles), n_states_(n_states), lanes_(lanes) {}

    void prepare(std::int32_t) override {}
    void chunk(std::int32_t t, std::size_t begin, std::size_t end, double* out) override {
        stream_to_lanes(stream(t) + begin * n_states_, out, end - begin, n_states_, lanes_);
    }
    double resampling_draw(std::int32_t t) override { return stream(t)[particles_ * n_states_]; }

private:
    // Step t's stretch: the initial cloud's, then each period's draws and
    // its resampling draw.
    const double* stream(std::int32_t t) const {
        const std::size_t cloud = particles_ * n_states_;
        return t == 0 ? values_ : values_ + cloud + static_cast<std::size_t>(t - 1) * (cloud + 1);
    }

    const double* const values_;
    const std::size_t particles_;
    const std::size_t n_states_;
    const std::size_t lanes_;
};

}  // namespace pflik::detail

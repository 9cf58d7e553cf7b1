// Systematic resampling for the batched driver, a range of points at a
// time, so that it can run ahead of the next period's propagation chunk by
// chunk instead of as a pass of its own.
//
// With the weights w(j) = exp(l(j) - m) of n particles, their sum s and the
// period's draw u, point i = ((u - 1) + i) / n (1-based i) selects the first
// particle j, searching on from the previous point's, with cum(j) >= point
// i, and never a particle past n; cum(j) are the running sums of w(j) / s,
// formed from w(1) / s in increasing j. These are the ancestors of
// systematic_resample (steps/resample.cpp), bit for bit. NaN running sums
// stop the search (a comparison with NaN fails), so the ancestor stays
// where the search stood.
//
// Two searches give these ancestors: SequentialSearch on one thread, the
// ranges in order; ConcurrentSearch with one thread forming the running
// sums while any thread finds the ancestors of any chunk. The latter rests
// on one fact: while the running sums never decrease (and are not NaN),
// the sequential search and a bisection over the sums select the same
// particle for every point, the first j with cum(j) >= point, or the last.
// Where the sums fall or are NaN, only the sequential search is right.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "parallel/wakeup.hpp"

namespace pflik::detail {

// The resampling of one period at a time: its draw, its weights and the
// sequential search, shared by both searches.
class Resampling {
public:
    // weights, cum_weights and ancestors hold n values each; the weights
    // are normalised in place as far as the search needs them.
    Resampling(std::int32_t n, double* weights, double* cum_weights, std::int32_t* ancestors)
        : n_(n), w_(weights), cum_(cum_weights), ancestors_(ancestors) {}
    virtual ~Resampling() = default;

    // A new period: the draw u and the sum s of the weights, which must be
    // final before the first search.
    virtual void start(double u, double s);

    // On the calling thread, before any range of the period is searched
    // and while other threads may search theirs.
    virtual void prepare() {}

    // ancestors[i] (0-based) for the points i in [begin, end).
    virtual void find(std::size_t begin, std::size_t end) = 0;

    const std::int32_t* ancestors() const { return ancestors_; }

    // The end of the stretch of running sums formed when the search needs
    // cum(needed): a stretch of 256 past it, never past n.
    static std::int64_t stretch_end(std::int64_t needed, std::int64_t n) {
        return needed + 256 < n ? needed + 256 : n;
    }

protected:
    double point(std::size_t i) const {
        return ((u_ - 1.0) + static_cast<double>(static_cast<std::int64_t>(i) + 1)) /
               static_cast<double>(n_);
    }
    // Normalises the weights and forms the running sums on from summed_ to
    // stretch_end(needed), and notes whether they still never decrease.
    void extend(std::int64_t needed);
    // The sequential search over the points [begin, end), on from where it
    // stands, forming sums as it needs them; writes the ancestors when
    // `write`. Several sums are compared at a time in a window, two at a
    // time where the build's lanes are vector registers.
    void walk(std::size_t begin, std::size_t end, bool write);
    // The same search with the window of builds without vector lanes, four
    // sums compared one by one; the same ancestors.
    void walk_one_by_one(std::size_t begin, std::size_t end, bool write);

    const std::int64_t n_;
    double* const w_;
    double* const cum_;
    std::int32_t* const ancestors_;
    double u_ = 0.0;
    double s_ = 0.0;
    std::int64_t j_ = 0;       // where the sequential search stands
    std::int64_t summed_ = 0;  // w and cum are final in [0, summed_)
    bool rising_ = true;       // cum never decreases (nor is NaN) in [0, summed_)

private:
    // walk over a Window of resampler.cpp.
    template <class Window>
    void walk_with(std::size_t begin, std::size_t end, bool write);
};

// The search on one thread: find() takes the ranges in order from point 0
// on, each searching on from the last.
class SequentialSearch final : public Resampling {
public:
    using Resampling::Resampling;
    void find(std::size_t begin, std::size_t end) override { walk(begin, end, true); }
};

// The search shared among threads. prepare() normalises every weight and
// forms every running sum in order, publishing how far they are final and
// rising; meanwhile find() on any thread finds the ancestors of one chunk
// (ranges of `chunk` points starting at multiples of it) as soon as the
// sums published cover its last point, by bisection for its first point
// and the sequential search from there. When the sums stop rising,
// prepare() finishes them, searches sequentially itself from the first
// chunk that may not have been searched over sums that rose, and leaves
// the chunks before it to find().
class ConcurrentSearch final : public Resampling {
public:
    ConcurrentSearch(std::int32_t n, double* weights, double* cum_weights,
                     std::int32_t* ancestors, std::size_t chunk)
        : Resampling(n, weights, cum_weights, ancestors), chunk_(chunk) {}

    void start(double u, double s) override;
    void prepare() override;
    void find(std::size_t begin, std::size_t end) override;

private:
    // progress_ holds k in [0, n]: the sums are final and rise in [0, k);
    // or kFellBack: the sums stopped rising, prepare() has found the
    // ancestors of the points from fell_back_from_ on, and the sums rise in
    // [0, rising_end_) (both written before kFellBack is published).
    static constexpr std::int64_t kFellBack = -1;
    std::atomic<std::int64_t> progress_{0};
    Wakeup published_;  // wakes find() waiting for progress_
    const std::size_t chunk_;
    std::size_t fell_back_from_ = 0;
    std::int64_t rising_end_ = 0;
};

}  // namespace pflik::detail

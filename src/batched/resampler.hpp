// Systematic resampling for the batched driver, a range of points at a
// time, so that it can run ahead of the next period's propagation chunk by
// chunk instead of as a pass of its own.
//
// With the weights w(j) = exp(l(j) - m) of n particles, their sum s and the
// period's draw u, point i = ((u - 1) + i) / n (1-based i) selects the first
// particle j, searching on from the previous point's, with cum(j) >= point
// i, and never a particle past n; cum(j) are the running sums of w(j) / s,
// formed from w(1) / s in increasing j. These are the ancestors of
// systematic_resample (plain/resample.cpp), bit for bit. NaN running sums
// stop the search (a comparison with NaN fails), so the ancestor stays
// where the search stood.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pflik::detail {

class Resampler {
public:
    // weights, cum_weights and ancestors hold n values each; the weights
    // are normalised in place as far as the search needs them.
    Resampler(std::int32_t n, double* weights, double* cum_weights, std::int32_t* ancestors)
        : n_(n), w_(weights), cum_(cum_weights), ancestors_(ancestors) {}

    // A new period: the draw u and the sum s of the weights, which must be
    // final before the first search.
    void start(double u, double s);

    // ancestors[i] (0-based) for the points i in [begin, end); ranges must
    // follow one another from 0 upwards.
    void search(std::size_t begin, std::size_t end);

    // The same ancestors with the work shared among threads. One thread
    // normalises the weights and forms all running sums in order
    // (add_up_all), telling as it goes how far they are final; meanwhile
    // any thread may find the ancestors of any range of points
    // (search_alone): once the sums formed cover the range's last point, a
    // bisection finds its first point's ancestor and the search goes on
    // from there. While the running sums never decrease the sequential
    // search and the bisection select the same particle: the first j with
    // cum(j) >= point, or the last. Where they decrease or are NaN,
    // add_up_all runs the sequential search itself and search_alone waits
    // for it; `chunk` is the size of the ranges search_alone is given, all
    // starting at multiples of it. restart() begins a period of this form
    // after start().
    void restart() { ready_.store(0, std::memory_order_relaxed); }
    void add_up_all(std::size_t chunk);
    void search_alone(std::size_t begin, std::size_t end);

    const std::int32_t* ancestors() const { return ancestors_; }

    // The end of the stretch of running sums formed when the search needs
    // cum(needed): a stretch of 256 past it, never past n.
    static std::int64_t stretch_end(std::int64_t needed, std::int64_t n) {
        return needed + 256 < n ? needed + 256 : n;
    }

private:
    void extend(std::int64_t needed);
    // The sequential search over the points [begin, end), writing their
    // ancestors when `write`.
    void walk(std::size_t begin, std::size_t end, bool write);
    double point(std::size_t i) const {
        return ((u_ - 1.0) + static_cast<double>(static_cast<std::int64_t>(i) + 1)) /
               static_cast<double>(n_);
    }

    std::int64_t n_;
    double* w_;
    double* cum_;
    std::int32_t* ancestors_;
    double u_ = 0.0;
    double s_ = 0.0;
    std::int64_t j_ = 0;       // where the search stands
    std::int64_t summed_ = 0;  // w and cum are final in [0, summed)
    bool rising_ = true;       // cum never decreases (nor is NaN) in [0, summed)
    // In the threaded form: the sums are final and rising in [0, ready_),
    // and, once ready_ = n + 1, add_up_all has found the ancestors of the
    // points from alone_before_ on and the sums rise in [0, published_).
    std::atomic<std::int64_t> ready_{0};
    std::size_t alone_before_ = 0;
    std::int64_t published_ = 0;
};

}  // namespace pflik::detail

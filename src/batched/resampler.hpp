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

    const std::int32_t* ancestors() const { return ancestors_; }

    // The end of the stretch of running sums formed when the search needs
    // cum(needed): a stretch of 256 past it, never past n.
    static std::int64_t stretch_end(std::int64_t needed, std::int64_t n) {
        return needed + 256 < n ? needed + 256 : n;
    }

private:
    void extend(std::int64_t needed);

    std::int64_t n_;
    double* w_;
    double* cum_;
    std::int32_t* ancestors_;
    double u_ = 0.0;
    double s_ = 0.0;
    std::int64_t j_ = 0;       // where the search stands
    std::int64_t summed_ = 0;  // w and cum are final in [0, summed)
    bool rising_ = true;       // cum never decreases (nor is NaN) in [0, summed)
};

}  // namespace pflik::detail

#include "batched/resampler.hpp"

namespace pflik::detail {

void Resampler::start(double u, double s) {
    u_ = u;
    s_ = s;
    j_ = 0;
    summed_ = 0;
    rising_ = true;
}

// Normalises the weights and forms their running sums on from summed_ to
// stretch_end(needed), and notes whether the sums still never decrease.
void Resampler::extend(std::int64_t needed) {
    const std::int64_t stop = stretch_end(needed, n_);
    std::int64_t i = summed_;
    if (i == 0) {
        w_[0] = w_[0] / s_;
        cum_[0] = w_[0];
        rising_ = cum_[0] == cum_[0];
        i = 1;
    }
    for (std::int64_t d = i; d < stop; ++d) w_[d] = w_[d] / s_;
    bool up = rising_;
    for (; i < stop; ++i) {
        cum_[i] = cum_[i - 1] + w_[i];
        up = up & (cum_[i] >= cum_[i - 1]);
    }
    rising_ = up;
    summed_ = stop;
}

// While the running sums never decrease (nor are NaN), the comparisons
// point > cum(j), cum(j + 1), ... hold for a first stretch and fail after
// it, so the number that hold among four consecutive ones is the number of
// steps the search takes among them: the search takes four at a time
// without a branch per step, and one at a time elsewhere.
void Resampler::search(std::size_t begin, std::size_t end) {
    const double n_double = static_cast<double>(n_);
    const double* const cum = cum_;
    std::int64_t j = j_;
    for (std::size_t i = begin; i < end; ++i) {
        const double point = ((u_ - 1.0) + static_cast<double>(static_cast<std::int64_t>(i) + 1)) /
                             n_double;
        for (;;) {
            if (j + 4 < n_) {
                if (j + 4 > summed_) extend(j + 3);
                if (rising_) {
                    const std::int64_t steps = static_cast<std::int64_t>(point > cum[j]) +
                                               static_cast<std::int64_t>(point > cum[j + 1]) +
                                               static_cast<std::int64_t>(point > cum[j + 2]) +
                                               static_cast<std::int64_t>(point > cum[j + 3]);
                    j += steps;
                    if (steps < 4) break;
                    continue;
                }
            }
            while (j < n_ - 1) {
                if (j >= summed_) extend(j);
                if (!(point > cum[j])) break;
                ++j;
            }
            break;
        }
        ancestors_[i] = static_cast<std::int32_t>(j);
    }
    j_ = j;
}

}  // namespace pflik::detail

#include "batched/resampler.hpp"

#include "util/spin.hpp"

namespace pflik::detail {

void Resampling::start(double u, double s) {
    u_ = u;
    s_ = s;
    j_ = 0;
    summed_ = 0;
    rising_ = true;
}

void Resampling::extend(std::int64_t needed) {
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

// While the running sums rise, the comparisons point > cum(j), cum(j + 1),
// ... hold for a first stretch and fail after it, so the number that hold
// among four consecutive ones is the number of steps the search takes
// among them: the search takes four at a time without a branch per step,
// and one at a time elsewhere.
void Resampling::walk(std::size_t begin, std::size_t end, bool write) {
    const double* const cum = cum_;
    std::int64_t j = j_;
    for (std::size_t i = begin; i < end; ++i) {
        const double point = this->point(i);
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
        if (write) ancestors_[i] = static_cast<std::int32_t>(j);
    }
    j_ = j;
}

void ConcurrentSearch::start(double u, double s) {
    Resampling::start(u, s);
    progress_.store(0, std::memory_order_relaxed);
}

void ConcurrentSearch::prepare() {
    // Published every stretch, so that waiting threads see progress often
    // without a store per particle.
    constexpr std::int64_t kStretch = 512;
    if (n_ < 1) return;
    w_[0] = w_[0] / s_;
    cum_[0] = w_[0];
    bool up = cum_[0] == cum_[0];
    std::int64_t i = 1, published = 0;
    while (up && i < n_) {
        const std::int64_t stop = i + kStretch < n_ ? i + kStretch : n_;
        for (std::int64_t d = i; d < stop; ++d) w_[d] = w_[d] / s_;
        for (; i < stop; ++i) {
            cum_[i] = cum_[i - 1] + w_[i];
            up = up & (cum_[i] >= cum_[i - 1]);
        }
        if (up) {
            published = i;
            progress_.store(i, std::memory_order_release);
        }
    }
    if (up) {
        progress_.store(n_, std::memory_order_release);
        return;
    }
    // The sums stopped rising: finish them and search in one piece. Chunks
    // whose points all lie at or below the last published sum may have been
    // searched already, with the same result; the search writes from the
    // first chunk that cannot have been.
    for (; i < n_; ++i) {
        w_[i] = w_[i] / s_;
        cum_[i] = cum_[i - 1] + w_[i];
    }
    summed_ = n_;
    rising_ = false;
    std::size_t from = 0;
    if (published > 0) {
        while (from < static_cast<std::size_t>(n_) && !(point(from) > cum_[published - 1])) ++from;
        // When every point lies at or below that sum, every chunk searches
        // itself (the last, partial one too).
        if (from < static_cast<std::size_t>(n_)) from -= from % chunk_;
    }
    j_ = 0;
    walk(0, from, false);
    walk(from, static_cast<std::size_t>(n_), true);
    fell_back_from_ = from;
    rising_end_ = published;
    progress_.store(kFellBack, std::memory_order_release);
}

void ConcurrentSearch::find(std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    const double last = point(end - 1);
    std::int64_t k;
    for (;;) {
        k = progress_.load(std::memory_order_acquire);
        if (k == kFellBack) {
            // prepare() has searched the chunks from fell_back_from_ on; an
            // earlier one searches itself over the sums that rose, which
            // cover its points.
            if (begin >= fell_back_from_) return;
            k = rising_end_;
            break;
        }
        if (k == n_ || (k > 0 && cum_[k - 1] >= last)) break;
        spin_pause();
    }
    const double* const cum = cum_;
    // The first j below min(k, n - 1) with !(point > cum(j)), or that bound.
    const std::int64_t bound = k < n_ - 1 ? k : n_ - 1;
    const double first = point(begin);
    std::int64_t lo = 0, hi = bound;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (first > cum[mid]) lo = mid + 1;
        else hi = mid;
    }
    std::int64_t j = lo;
    for (std::size_t i = begin; i < end; ++i) {
        const double p = point(i);
        while (j < n_ - 1 && p > cum[j]) ++j;
        ancestors_[i] = static_cast<std::int32_t>(j);
    }
}

}  // namespace pflik::detail

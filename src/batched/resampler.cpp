#include "batched/resampler.hpp"

#include "util/isa/system.hpp"
#include "parallel/wakeup.hpp"

#include <type_traits>

namespace pflik::detail {

namespace {
#include "util/isa/baseline.hpp"
}  // namespace

void Resampling::start(double u, double s) {
    u_ = u;
    s_ = s;
    j_ = 0;
    summed_ = 0;
    rising_ = true;
}

// The weights are divided a block at a time ahead of the running sums of
// the block, so that the divisions (independent of each other) overlap the
// chain of additions; each sum is still cum(i) = cum(i - 1) + w(i), in
// increasing i.
void Resampling::extend(std::int64_t needed) {
    constexpr std::int64_t kBlock = 16;
    const std::int64_t stop = stretch_end(needed, n_);
    double* const w = w_;
    double* const cum = cum_;
    const double s = s_;
    std::int64_t i = summed_;
    if (i == 0) {
        w[0] = w[0] / s;
        cum[0] = w[0];
        rising_ = cum[0] == cum[0];
        i = 1;
    }
    bool up = rising_;
    double last = cum[i - 1];
    while (i < stop) {
        const std::int64_t block_end = stop - i > kBlock ? i + kBlock : stop;
        for (std::int64_t d = i; d < block_end; ++d) w[d] = w[d] / s;
        for (; i < block_end; ++i) {
            const double next = last + w[i];
            cum[i] = next;
            up = up & (next >= last);
            last = next;
        }
    }
    rising_ = up;
    summed_ = stop;
}

namespace {

// kWidth consecutive running sums x(0), ..., x(kWidth - 1) and the count
// of those a point lies above: 16, compared two at a time, where the
// build's lanes are vector registers (util/isa/baseline.hpp), else 4
// compared one by one.
class PairWindow {
public:
    static constexpr std::int64_t kWidth = 16;
    void load(const double* x) {
        for (int d = 0; d < kPairs; ++d) pair_[d] = pflik::detail::load(x + 2 * d);
        top_ = x[kWidth - 1];
    }
    double top() const { return top_; }
    // The number of d with p > x(d): none when p is NaN, and none with a
    // NaN x(d).
    std::int64_t below(double p) const {
        const Lanes q = splat(p);
        Index k = splat_index(0);
        for (int d = 0; d < kPairs; ++d) k = count_where(k, q > pair_[d]);
        return lane_total(k);
    }

private:
    static_assert(kLanes == 2, "a pair is two lanes");
    static constexpr int kPairs = static_cast<int>(kWidth / 2);
    Lanes pair_[kPairs];
    double top_ = 0.0;
};

class ScalarWindow {
public:
    static constexpr std::int64_t kWidth = 4;
    void load(const double* x) {
        for (int d = 0; d < kWidth; ++d) x_[d] = x[d];
    }
    double top() const { return x_[kWidth - 1]; }
    std::int64_t below(double p) const {
        std::int64_t k = 0;
        for (int d = 0; d < kWidth; ++d) k += static_cast<std::int64_t>(p > x_[d]);
        return k;
    }

private:
    double x_[kWidth] = {};
};

// The window of the build: sums two at a time where its lanes are vector
// registers.
using LaneWindow = std::conditional_t<kNativeLanes, PairWindow, ScalarWindow>;

}  // namespace

// The points of a run of up to kPoints are divided first, each as point()
// divides it. While the running sums rise (and are not NaN), the search
// keeps a window of kWidth of them, cum(base), ..., cum(base + kWidth - 1),
// with every sum from cum(base) to where the search stands below the
// current point; the points never decrease (all are NaN when u is, and then
// the search never moves, so it takes no window). Then the comparisons
// point > cum(j) hold for the first sums of the window and fail after
// them, and while the point does not lie above the window's last sum, base
// plus the number that hold is the first j on from where the search stands
// with !(point > cum(j)): the point's ancestor, found without a branch on
// the sums. A point above the last sum moves the window on by kWidth (never
// past base n - 1 - kWidth, where the count reaches n - 1 at most, the last
// particle). Where there is no such window (n <= kWidth) or the sums stop
// rising, the search takes one particle at a time.
//
// The points divided here are point(b + k) bit for bit: first + k is the
// index b + k + 1 exactly (an integer below 2^53), so each is
// ((u - 1) + (b + k + 1)) / n with the operations of point().
template <class Window>
void Resampling::walk_with(std::size_t begin, std::size_t end, bool write) {
    constexpr std::size_t kPoints = 64;
    constexpr std::int64_t kWidth = Window::kWidth;
    const double* const cum = cum_;
    std::int32_t* const ancestors = ancestors_;
    const std::int64_t n = n_;
    const std::int64_t last_base = n - 1 - kWidth;
    const double shift = u_ - 1.0;
    const double count = static_cast<double>(n);
    std::int64_t j = j_;
    std::int64_t base = j < last_base ? j : last_base;
    Window window;
    bool windowed = shift == shift && base >= 0;
    if (windowed) {
        if (base + kWidth > summed_) extend(base + kWidth - 1);
        windowed = rising_;
        if (windowed) window.load(cum + base);
    }
    alignas(16) double points[kPoints];
    for (std::size_t b = begin; b < end; b += kPoints) {
        const int m = static_cast<int>(end - b < kPoints ? end - b : kPoints);
        const double first = static_cast<double>(static_cast<std::int64_t>(b) + 1);
        for (int k = 0; k < m; ++k) points[k] = (shift + (first + static_cast<double>(k))) / count;
        for (int k = 0; k < m; ++k) {
            const double point = points[k];
            if (windowed && point > window.top() && base < last_base) {
                // Every sum of the window lies below the point.
                do {
                    j = base + kWidth;
                    base = j < last_base ? j : last_base;
                    if (base + kWidth > summed_) extend(base + kWidth - 1);
                    windowed = rising_;
                } while (windowed && point > cum[base + kWidth - 1] && base < last_base);
                if (windowed) window.load(cum + base);
            }
            if (windowed) {
                j = base + window.below(point);
            } else {
                while (j < n - 1) {
                    if (j >= summed_) extend(j);
                    if (!(point > cum[j])) break;
                    ++j;
                }
            }
            if (write) ancestors[b + static_cast<std::size_t>(k)] = static_cast<std::int32_t>(j);
        }
    }
    j_ = j;
}

void Resampling::walk(std::size_t begin, std::size_t end, bool write) {
    walk_with<LaneWindow>(begin, end, write);
}

void Resampling::walk_one_by_one(std::size_t begin, std::size_t end, bool write) {
    walk_with<ScalarWindow>(begin, end, write);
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
            published_.notify();
        }
    }
    if (up) {
        progress_.store(n_, std::memory_order_release);
        published_.notify();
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
    // The ranges written are disjoint: `from` is a multiple of the chunk
    // (or n), so every chunk lies wholly before it, written by find(), or
    // wholly at or after it, written here.
    j_ = 0;
    walk(0, from, false);
    walk(from, static_cast<std::size_t>(n_), true);
    fell_back_from_ = from;
    rising_end_ = published;
    progress_.store(kFellBack, std::memory_order_release);
    published_.notify();
}

void ConcurrentSearch::find(std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    const double last = point(end - 1);
    std::int64_t k = 0;
    published_.wait([&] {
        k = progress_.load(std::memory_order_acquire);
        return k == kFellBack || k == n_ || (k > 0 && cum_[k - 1] >= last);
    });
    if (k == kFellBack) {
        // prepare() has searched the chunks from fell_back_from_ on; an
        // earlier one searches itself over the sums that rose, which cover
        // its points.
        if (begin >= fell_back_from_) return;
        k = rising_end_;
    }
    // Only sums below k are read, all final: the points rise up to `last`
    // <= cum(k - 1) (waited for above; in the fallen-back case every point
    // of a chunk before fell_back_from_ lies at or below cum(k - 1), k =
    // rising_end_), so the bisection, bounded by k, and the walk on from
    // it stop at k - 1 at the latest.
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

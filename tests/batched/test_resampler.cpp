// The batched driver's resampling (batched/resampler.hpp) against the
// scalar systematic_resample of steps/steps.hpp: for a table of weights,
// draws and search ranges, the ancestors of every point must be the ones
// the plain step copies, by the sequential search and by the concurrent
// one (prepare on one thread, find for the chunks on any), each form run
// over one table of cases. The plain step copies columns; with particles
// of one row holding their own index, the copied values are its
// ancestors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "batched/resampler.hpp"
#include "steps/steps.hpp"
#include "parallel/thread_pool.hpp"

namespace {

using pflik::detail::ConcurrentSearch;
using pflik::detail::SequentialSearch;
using pflik::detail::ThreadPool;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kBelowOne = 1.0 - 0x1p-53;

// The sum of the weights as the driver forms it: from 0.0 in increasing j.
double sum_of(const std::vector<double>& w) {
    double s = 0.0;
    for (double x : w) s = s + x;
    return s;
}

// The plain step's ancestors for weights w normalised by s (as
// period_loglik leaves them) and the draw u.
std::vector<std::int32_t> plain_ancestors(const std::vector<double>& w, double s, double u) {
    const std::int32_t n = static_cast<std::int32_t>(w.size());
    std::vector<double> normalised(w.size()), cum(w.size()), points(w.size()), particles(w.size()),
        copied(w.size(), -1.0);
    for (std::size_t j = 0; j < w.size(); ++j) {
        normalised[j] = w[j] / s;
        particles[j] = static_cast<double>(j);
    }
    pflik::detail::systematic_resample(1, n, u, normalised.data(), cum.data(), points.data(),
                                       particles.data(), copied.data());
    return std::vector<std::int32_t>(copied.begin(), copied.end());
}

struct Form;

// The sequential search with the window of builds without vector lanes
// (four sums compared one by one), which this build would not run itself.
class OneByOneSearch final : public pflik::detail::Resampling {
public:
    using Resampling::Resampling;
    void find(std::size_t begin, std::size_t end) override { walk_one_by_one(begin, end, true); }
};

// The searches' ancestors for the raw weights w, their sum s and u. The
// same searches and buffers may serve several periods in turn.
struct Batched {
    explicit Batched(std::size_t n)
        : weights(n), cum(n), ancestors(n),
          sequential(static_cast<std::int32_t>(n), weights.data(), cum.data(), ancestors.data()),
          one_by_one(static_cast<std::int32_t>(n), weights.data(), cum.data(), ancestors.data()) {}

    // A sequential search in consecutive ranges of `range` points (the
    // last one shorter).
    std::vector<std::int32_t> run(pflik::detail::Resampling& search, const std::vector<double>& w,
                                  double s, double u, std::size_t range) {
        weights = w;
        std::fill(ancestors.begin(), ancestors.end(), -1);
        search.start(u, s);
        for (std::size_t b = 0; b < w.size(); b += range)
            search.find(b, std::min(w.size(), b + range));
        return ancestors;
    }
    std::vector<std::int32_t> run(const std::vector<double>& w, double s, double u, std::size_t range) {
        return run(sequential, w, s, u, range);
    }

    // The concurrent search on one thread: all running sums first, then
    // the chunks of `chunk` points, last chunk first.
    std::vector<std::int32_t> run_after_sums(const std::vector<double>& w, double s, double u,
                                             std::size_t chunk) {
        ConcurrentSearch& search = concurrent(w, s, u, chunk);
        search.prepare();
        const std::size_t chunks = (w.size() + chunk - 1) / chunk;
        for (std::size_t c = chunks; c-- > 0;)
            search.find(c * chunk, std::min(w.size(), (c + 1) * chunk));
        return ancestors;
    }

    // The concurrent search as the driver runs it: thread 0 forms the sums
    // while the others search chunks taken in turn (waiting for the sums
    // their points need), then thread 0 takes chunks too.
    std::vector<std::int32_t> run_on(ThreadPool& pool, const std::vector<double>& w, double s, double u,
                                     std::size_t chunk) {
        ConcurrentSearch& search = concurrent(w, s, u, chunk);
        const std::size_t chunks = (w.size() + chunk - 1) / chunk;
        std::atomic<std::size_t> next{0};
        pool.run([&](int thread) {
            if (thread == 0) search.prepare();
            for (std::size_t c; (c = next.fetch_add(1)) < chunks;)
                search.find(c * chunk, std::min(w.size(), (c + 1) * chunk));
        });
        return ancestors;
    }

    // The form's ancestors, in ranges or chunks of `size` points.
    std::vector<std::int32_t> run(const Form& form, const std::vector<double>& w, double s,
                                  double u, std::size_t size);

    // A concurrent search of chunks of `chunk` points over the buffers,
    // started for a new period; kept while its chunk size stays the same.
    ConcurrentSearch& concurrent(const std::vector<double>& w, double s, double u, std::size_t chunk) {
        weights = w;
        std::fill(ancestors.begin(), ancestors.end(), -1);
        if (!shared || chunk != shared_chunk) {
            shared.reset(new ConcurrentSearch(static_cast<std::int32_t>(w.size()), weights.data(),
                                              cum.data(), ancestors.data(), chunk));
            shared_chunk = chunk;
        }
        shared->start(u, s);
        return *shared;
    }

    std::vector<double> weights, cum;
    std::vector<std::int32_t> ancestors;
    SequentialSearch sequential;
    OneByOneSearch one_by_one;
    std::unique_ptr<ConcurrentSearch> shared;
    std::size_t shared_chunk = 0;
};

struct Case {
    std::string what;
    std::vector<double> weights;
    double sum;  // handed to start()
};

// The weights with their sum as the driver forms it.
Case make(std::string what, std::vector<double> w) {
    const double s = sum_of(w);
    return {std::move(what), std::move(w), s};
}

// The weights with some other sum.
Case with_sum(std::string what, std::vector<double> w, double s) {
    return {std::move(what), std::move(w), s};
}

std::vector<Case> cases() {
    std::vector<Case> out;
    // Every small n with equal weights, all weight on the first or the last
    // particle, ties and zeros: the search over several sums at a time
    // never or barely runs and the one-at-a-time search meets the end.
    for (std::size_t n = 1; n <= 9; ++n) {
        out.push_back(make("equal, n " + std::to_string(n), std::vector<double>(n, 1.0)));
        std::vector<double> first(n, 0.0), last(n, 0.0);
        first[0] = 1.0;
        last[n - 1] = 1.0;
        out.push_back(make("first, n " + std::to_string(n), first));
        out.push_back(make("last, n " + std::to_string(n), last));
        std::vector<double> ties(n);
        for (std::size_t j = 0; j < n; ++j) ties[j] = (j / 2) % 2 == 0 ? 0.5 : 0.0;
        out.push_back(make("pairs of ties and zeros, n " + std::to_string(n), ties));
    }
    out.push_back(make("tenths", std::vector<double>(10, 0.1)));  // sums end below 1
    out.push_back(make("zeros around one weight", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    out.push_back(make("subnormal weights", {1e-320, 1e-320, 0.0, 1e-320, 1e-320, 1e-320, 1e-320}));
    // Negative weights: the driver's never are, but the searches take
    // running sums that fall (the plain step does), searching one at a time.
    out.push_back(make("falling running sums", {0.9, -0.8, 0.9, -0.9, 0.5, 0.1, 0.2, 0.3}));
    // NaN weights: a NaN running sum stops the search where it stands.
    out.push_back(make("NaN first", {kNaN, 1, 1, 1, 1, 1, 1, 1}));
    out.push_back(make("NaN in the middle", {1, 1, 1, kNaN, 1, 1, 1, 1, 1, 1}));
    out.push_back(make("NaN last", {1, 1, 1, 1, 1, 1, 1, kNaN}));
    out.push_back(make("infinite weight", {1, 1, kInf, 1, 1, 1}));  // Inf / Inf is NaN
    out.push_back(make("all zero", std::vector<double>(7, 0.0)));    // 0 / 0 is NaN
    out.push_back(with_sum("NaN sum", std::vector<double>(11, 1.0), kNaN));
    out.push_back(with_sum("infinite sum", std::vector<double>(11, 1.0), kInf));  // all zero
    out.push_back(with_sum("zero sum", {0, 1, 1, 1, 1, 1}, 0.0));                 // NaN, then Inf

    // Larger n: stretches of running sums formed 256 at a time (512 at a
    // time in the threaded form), a NaN or a fall after the first stretches
    // (where the threaded form has published sums that rose), and the
    // weight piled on the last particles so that the search runs to the
    // end several sums at a time.
    std::mt19937_64 rng(31);
    std::normal_distribution<double> normal;
    for (std::size_t n : {13u, 100u, 256u, 257u, 1000u, 3001u}) {
        std::vector<double> w(n);
        for (double& x : w) x = std::exp(3.0 * normal(rng));
        out.push_back(make("random, n " + std::to_string(n), w));
        std::vector<double> sparse(n, 0.0);
        for (std::size_t j = 0; j < n; j += 1 + rng() % 40) sparse[j] = std::exp(normal(rng));
        out.push_back(make("sparse, n " + std::to_string(n), sparse));
        std::vector<double> tail(n, 0.0);
        for (std::size_t j = n - std::min<std::size_t>(n, 3); j < n; ++j) tail[j] = 1.0;
        out.push_back(make("last three, n " + std::to_string(n), tail));
        std::vector<double> late_nan = w;
        late_nan[n * 3 / 4] = kNaN;
        out.push_back(make("NaN at 3/4, n " + std::to_string(n), late_nan));
        std::vector<double> fall = w;
        fall[n * 2 / 3] = -fall[n * 2 / 3] - 1.0;
        out.push_back(make("fall at 2/3, n " + std::to_string(n), fall));
    }
    // Sums that rise past every point over the first stretches and fall
    // only after them (2000 points: the last chunk of 128 is partial).
    std::vector<double> covered(2000, 0.0);
    for (std::size_t j = 0; j < 1100; ++j) covered[j] = 1.0;
    covered[1800] = -0.5;
    out.push_back(make("fall after every point, n 2000", covered));

    // Every n up to 40: the search over stretches of several sums at a
    // time meets the last particle from every distance.
    for (std::size_t n = 10; n <= 40; ++n) {
        const std::string at = ", n " + std::to_string(n);
        out.push_back(make("equal" + at, std::vector<double>(n, 1.0)));
        std::vector<double> last(n, 0.0), middle(n, 0.0), ends(n, 0.0);
        last[n - 1] = 1.0;
        middle[n / 2] = 1.0;
        ends[0] = ends[n - 1] = 1.0;
        out.push_back(make("last" + at, last));
        out.push_back(make("middle" + at, middle));
        out.push_back(make("first and last" + at, ends));
    }
    // Powers of two: w(j) / s and the running sums are exact, and so are
    // the points for draws that are multiples of 1/4, so that points equal
    // sums (a point equal to cum(j) selects j).
    for (std::size_t n : {64u, 256u, 1024u}) {
        const std::string at = ", power of two, n " + std::to_string(n);
        out.push_back(make("equal" + at, std::vector<double>(n, 1.0)));
        std::vector<double> fourth(n, 0.0);
        for (std::size_t j = 3; j < n; j += 4) fourth[j] = 4.0;
        out.push_back(make("every fourth" + at, fourth));
    }
    // Runs of zero weights, far longer than a stretch of sums: one point
    // passes hundreds of particles.
    std::vector<double> every100(1000, 0.0);
    for (std::size_t j = 99; j < every100.size(); j += 100) every100[j] = 1.0;
    out.push_back(make("every 100th, n 1000", every100));
    std::vector<double> gap(2000, 0.0);
    for (std::size_t j = 0; j < 10; ++j) gap[j] = gap[gap.size() - 1 - j] = 1.0;
    out.push_back(make("ten at each end, n 2000", gap));
    // One weight holding nearly all of the sum, the others tiny.
    for (std::size_t at : {1u, 1777u, 2998u, 2999u}) {
        std::vector<double> huge(3000, 1e-300);
        huge[at] = 1.0;
        out.push_back(make("one huge weight at " + std::to_string(at) + ", n 3000", huge));
    }
    // Sums that end well below the last points (these select the last
    // particle) or reach 1 halfway.
    out.push_back(with_sum("sums end at 1/2, n 500", std::vector<double>(500, 1.0), 1000.0));
    out.push_back(with_sum("sums reach 1 halfway, n 500", std::vector<double>(500, 1.0), 250.0));
    // A NaN or a fall met while a point passes a run of zeros: a NaN
    // weight, inf - inf, a negative weight.
    std::vector<double> nan_in_gap(1000, 0.0);
    nan_in_gap[0] = 1.0;
    nan_in_gap[350] = kNaN;
    for (std::size_t j = 700; j < nan_in_gap.size(); ++j) nan_in_gap[j] = 1.0;
    out.push_back(with_sum("NaN in a run of zeros, n 1000", nan_in_gap, 301.0));
    std::vector<double> inf_in_gap = nan_in_gap;
    inf_in_gap[350] = 0.0;
    inf_in_gap[517] = kInf;
    inf_in_gap[518] = -kInf;
    out.push_back(with_sum("inf - inf in a run of zeros, n 1000", inf_in_gap, 301.0));
    std::vector<double> inf_reached = inf_in_gap;
    inf_reached[518] = 0.0;
    out.push_back(with_sum("infinite sum in a run of zeros, n 1000", inf_reached, 301.0));
    std::vector<double> fall_in_gap = inf_in_gap;
    fall_in_gap[517] = 0.0;
    fall_in_gap[518] = -0.5;
    out.push_back(with_sum("fall in a run of zeros, n 1000", fall_in_gap, 301.0));
    // Falls of half a weight among equal weights: a sum just after a fall
    // lies below the sum before it, so that a point between the two stops
    // before the fall while a count of the sums below it would pass it.
    for (std::size_t at : {5u, 15u, 16u, 17u, 300u, 511u, 512u, 700u}) {
        std::vector<double> dip(1000, 1.0);
        dip[at] = -0.5;
        out.push_back(make("fall of half a weight at " + std::to_string(at) + ", n 1000", dip));
    }
    return out;
}

// One way of running the searches, with the draws and the range or chunk
// sizes it is run with (0 stands for all n points at once).
struct Form {
    const char* name;
    enum Kind { sequential, one_by_one, after_sums, on_threads } kind;
    int threads;  // the pool's size, for on_threads
    std::vector<double> draws;
    std::vector<std::size_t> sizes;
    std::shared_ptr<ThreadPool> pool = nullptr;
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

std::vector<std::int32_t> Batched::run(const Form& form, const std::vector<double>& w, double s,
                                       double u, std::size_t size) {
    switch (form.kind) {
        case Form::sequential: return run(sequential, w, s, u, size);
        case Form::one_by_one: return run(one_by_one, w, s, u, size);
        case Form::after_sums: return run_after_sums(w, s, u, size);
        case Form::on_threads: return run_on(*form.pool, w, s, u, size);
    }
    return {};
}

// The sequential search in ranges of every size, with the build's window
// and with the one of builds without vector lanes; the threaded form with
// its chunks searched after all the sums are formed (each chunk's first
// ancestor by bisection where the sums rise, the chunks prepare() leaves
// to find() where they fall); and the threaded form on real threads, the
// searches racing the sums.
std::vector<Form> forms() {
    return {
        {"sequential", Form::sequential, 1, {0.0, 0x1p-53, 0.25, 0.5, 0.75, kBelowOne},
         {1, 3, 17, 64, 65, 128, 0}},
        {"one_by_one", Form::one_by_one, 1, {0.0, 0x1p-53, 0.5, kBelowOne}, {1, 3, 65, 0}},
        {"after_sums", Form::after_sums, 1, {0.0, 0.5, kBelowOne}, {1, 3, 128, 0}},
        {"threads2", Form::on_threads, 2, {0x1p-53, 0.5}, {3, 128}},
        {"threads4", Form::on_threads, 4, {0x1p-53, 0.5}, {3, 128}},
        {"threads8", Form::on_threads, 8, {0x1p-53, 0.5}, {3, 128}},
    };
}

class ResamplingForm : public ::testing::TestWithParam<Form> {};

TEST_P(ResamplingForm, AncestorsAreThoseOfThePlainStep) {
    Form form = GetParam();
    if (form.kind == Form::on_threads) form.pool = std::make_shared<ThreadPool>(form.threads);
    for (const Case& c : cases()) {
        const std::size_t n = c.weights.size();
        Batched batched(n);
        for (double u : form.draws) {
            const std::vector<std::int32_t> want = plain_ancestors(c.weights, c.sum, u);
            for (std::size_t size : form.sizes) {
                const std::size_t points = size == 0 ? n : size;
                const std::vector<std::int32_t> got = batched.run(form, c.weights, c.sum, u, points);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(got[i], want[i]) << c.what << ", u = " << u << ", " << points
                                               << " points a range: point " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ResamplingForm, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             return std::string(info.param.name);
                         });

// The plain step's ancestors themselves for some of the cases, so that the
// comparison above cannot pass on a shared mistake: NaN sums keep every
// point on particle 0, and all weight on one particle selects it from the
// first point that reaches it.
TEST(Resampling, KnownAncestors) {
    Batched nan_sum(5);
    EXPECT_EQ(nan_sum.run(std::vector<double>(5, 1.0), kNaN, 0.5, 2),
              (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
    Batched last(9);
    std::vector<double> w(9, 0.0);
    w[8] = 2.0;
    EXPECT_EQ(last.run(w, 2.0, 0.0, 9), (std::vector<std::int32_t>{0, 8, 8, 8, 8, 8, 8, 8, 8}));
    EXPECT_EQ(last.run(w, 2.0, 0.5, 4), std::vector<std::int32_t>(9, 8));
    Batched equal(6);
    EXPECT_EQ(equal.run(std::vector<double>(6, 1.0), 6.0, 0.5, 1),
              (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
}

// Draws outside [0, 1), for the sequential search over every case: the
// plain step's ancestors again, and for a NaN draw (every point NaN, so
// the search never moves) particle 0 throughout, for an infinite one
// (every point above every finite sum) the last particle.
TEST(Resampling, DrawsOutsideTheUnitInterval) {
    for (const Case& c : cases()) {
        const std::size_t n = c.weights.size();
        Batched batched(n);
        for (double u : {kNaN, kInf, -kInf, -0.5, 1.0, 1.5}) {
            const std::vector<std::int32_t> want = plain_ancestors(c.weights, c.sum, u);
            for (std::size_t range : {std::size_t{7}, n})
                ASSERT_EQ(batched.run(c.weights, c.sum, u, range), want)
                    << c.what << ", u = " << u << ", " << range << " points a range";
        }
    }
    const std::vector<double> w(100, 1.0);
    Batched batched(w.size());
    EXPECT_EQ(batched.run(w, 100.0, kNaN, 30), std::vector<std::int32_t>(w.size(), 0));
    EXPECT_EQ(batched.run(w, 100.0, kInf, 30), std::vector<std::int32_t>(w.size(), 99));
}

// One search over several periods, as the driver uses it: each start()
// begins a new search from particle 0 with new weights in
// the same buffers, whatever the previous period left (its search at the
// last particle, its running sums formed far on, a NaN that stopped it, a
// fall that made prepare() search).
TEST(Resampling, EveryPeriodStartsAfresh) {
    const std::size_t n = 700;
    std::mt19937_64 rng(8);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> periods;
    std::vector<double> last_only(n, 0.0);
    last_only[n - 1] = 1.0;
    periods.push_back(last_only);
    std::vector<double> w(n);
    for (double& x : w) x = std::exp(normal(rng));
    periods.push_back(w);
    std::vector<double> nan_early = w;
    nan_early[2] = kNaN;
    periods.push_back(nan_early);
    std::vector<double> first_only(n, 0.0);
    first_only[0] = 1.0;
    periods.push_back(first_only);
    std::vector<double> late_fall = w;
    late_fall[600] = -50.0;  // after the first published stretch
    periods.push_back(late_fall);
    periods.push_back(w);
    // The sequential form, the threaded form on one thread and on four, in
    // turn on one pair of searches.
    Batched batched(n);
    std::vector<Form> in_turn = {forms()[0], forms()[1], forms()[3]};
    in_turn[2].pool = std::make_shared<ThreadPool>(in_turn[2].threads);
    for (const Form& form : in_turn) {
        for (std::size_t p = 0; p < periods.size(); ++p) {
            const double s = sum_of(periods[p]);
            const double u = 0.1 + 0.2 * static_cast<double>(p);
            EXPECT_EQ(batched.run(form, periods[p], s, u, 128), plain_ancestors(periods[p], s, u))
                << form.name << ", period " << p + 1;
        }
    }
}

}  // namespace

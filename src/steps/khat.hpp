// The Pareto shape estimate khat of the upper tail of a period's
// normalised weights (Pareto-smoothed importance sampling): the
// generalized Pareto fit of Zhang and Stephens (2009) with the weakly
// informative adjustment towards 0.5 that PSIS makes, on the exceedances of
// the largest weights over the next largest. Above 0.7 the period's
// importance-sampling estimate is unreliable.
#pragma once

#include <cstddef>
#include <vector>

namespace pflik::detail {

// The tail length M = ceil(min(N / 5, 3 sqrt(N))), in integer arithmetic
// (the smallest M with 5 M >= N or M^2 >= 9 N).
std::size_t khat_tail_length(std::size_t n_particles);

// Tails shorter than this are not fitted: khat is NaN for N < 21.
constexpr std::size_t kKhatMinTail = 5;

// The adjusted Zhang-Stephens shape of the sorted (ascending) exceedances
// x[0..n), n >= 1, all >= 0, with m = 30 + floor(sqrt(n)) grid points
//   theta_j = 1 / x[n-1] + (1 - sqrt(m / (j - 1/2))) / 3 / x[q - 1],
//             q = floor(n / 4 + 1/2), j = 1..m
//   k(theta) = (1/n) sum_i log1p(-theta x[i])
//   l_j = n (log(-theta_j / k(theta_j)) - k(theta_j) - 1)
//   theta_hat = sum_j theta_j exp(l_j - logsumexp(l))
//   khat = k(theta_hat) n / (n + 10) + 5 / (n + 10)
// every sum from 0.0 in increasing index. The estimate is invariant to the
// scale of x, so a tail of all-zero exceedances (every tail weight equal
// to the threshold, as with equal weights) is fitted as x = 1, 1, ..., 1,
// the limit of x = e, ..., e as e -> 0 and the value of any constant tail.
// A fit that gives NaN (a quarter or more of the exceedances 0 and not all
// of them, which divides by 0) is +Inf: a tail the fit cannot resolve.
double gpd_shape(const double* x, std::size_t n);

// khat of the normalised weights w(j) = weights[j] / weight_sum, j < N:
// the M largest (khat_tail_length(N)) less the (M+1)-th largest, sorted,
// fitted by gpd_shape. Ties are values like any other: the selection and
// sort give the same values whatever the order of the weights. NaN when
// loglik is NaN, when M < kKhatMinTail or when a weight is NaN or
// infinite; scratch holds M + 1 doubles after the call.
double period_khat(const double* weights, double weight_sum, std::size_t n_particles,
                   double loglik, std::vector<double>& scratch);

}  // namespace pflik::detail

// The exact Kalman filter of a linear Gaussian model with two states and
// one series, for tests that compare the particle filter with it:
//   x_0 ~ N(init_mean, C C'),  x_t = c + A x_{t-1} + B e_t,
//   y_t = d + Z x_t + s eps_t,
// all matrices 2 x 2 column-major.
#pragma once

#include <cmath>
#include <vector>

namespace pflik::test {

struct TwoStateModel {
    double c[2], A[4], B[4], init_mean[2], C[4];
    double d, Z[2], s;
};

// Per period: the log-likelihood contribution and the filtered mean and
// covariance of x_t given y_1..y_t.
struct KalmanPeriod {
    double loglik;
    double mean[2];
    double cov[4];
};

inline std::vector<KalmanPeriod> kalman_filter(const TwoStateModel& m, const std::vector<double>& y) {
    const double* A = m.A;
    const double* B = m.B;
    double a[2] = {m.init_mean[0], m.init_mean[1]};
    double P[4];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) P[i + 2 * j] = m.C[i] * m.C[j] + m.C[i + 2] * m.C[j + 2];
    std::vector<KalmanPeriod> out;
    for (double yt : y) {
        // Predict: a = c + A a, P = A P A' + B B'.
        const double a0 = m.c[0] + A[0] * a[0] + A[2] * a[1];
        const double a1 = m.c[1] + A[1] * a[0] + A[3] * a[1];
        a[0] = a0;
        a[1] = a1;
        double AP[4], Pn[4];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) AP[i + 2 * j] = A[i] * P[2 * j] + A[i + 2] * P[1 + 2 * j];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                Pn[i + 2 * j] = AP[i] * A[j] + AP[i + 2] * A[j + 2] + B[i] * B[j] + B[i + 2] * B[j + 2];
        // Update with y_t.
        const double v = yt - m.d - (m.Z[0] * a[0] + m.Z[1] * a[1]);
        const double PZ[2] = {Pn[0] * m.Z[0] + Pn[2] * m.Z[1], Pn[1] * m.Z[0] + Pn[3] * m.Z[1]};
        const double F = m.Z[0] * PZ[0] + m.Z[1] * PZ[1] + m.s * m.s;
        KalmanPeriod k;
        k.loglik = -0.5 * (std::log(2.0 * M_PI) + std::log(F) + v * v / F);
        for (int i = 0; i < 2; ++i) a[i] += PZ[i] * v / F;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) P[i + 2 * j] = Pn[i + 2 * j] - PZ[i] * PZ[j] / F;
        for (int i = 0; i < 2; ++i) k.mean[i] = a[i];
        for (int i = 0; i < 4; ++i) k.cov[i] = P[i];
        out.push_back(k);
    }
    return out;
}

}  // namespace pflik::test

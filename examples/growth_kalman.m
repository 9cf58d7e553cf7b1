function ll = growth_kalman(mk, meas_sd, data, conditioning)
% GROWTH_KALMAN  The exact log-likelihood of the growth model's first-order solution.
%
%   LL = GROWTH_KALMAN(MK, MEAS_SD, DATA, CONDITIONING) for the decision
%   rules MK of GROWTH_SECOND_ORDER (fields g_x, g_u, ybar, Sigma; states in
%   rows 1:2, observed variables in rows 3:4), measurement errors of
%   standard deviations MEAS_SD and the observations DATA (n_periods x 2)
%   is the sum over periods CONDITIONING + 1 .. n_periods of the Gaussian
%   log-likelihood of the first-order (linear) solution: a Kalman filter on
%   a_t = (s_{t-1}; u_t) whose s_0 starts from its stationary distribution,
%     y_t = ybar(3:4) + Z a_t + eps_t,   a_{t+1} = T a_t + (0; 0; u_{t+1}).
%   A period whose innovation covariance is singular or not finite gives
%   -Inf or NaN, as the formula does.
%
%   See also GROWTH_SECOND_ORDER.

A = mk.g_x(1:2, :);
B = mk.g_u(1:2, :);
P = reshape((eye(4) - kron(A, A)) \ reshape(B * mk.Sigma * B', [], 1), 2, 2);
T = [A, B; zeros(1, 3)];
Z = [mk.g_x(3:4, :), mk.g_u(3:4, :)];
R = diag(meas_sd .^ 2);
Q = [zeros(2, 3); zeros(1, 2), mk.Sigma];
mu = zeros(3, 1);
V = [(P + P') / 2, zeros(2, 1); zeros(1, 2), mk.Sigma];
ll = 0;
for t = 1:rows(data)
    e = data(t, :)' - mk.ybar(3:4) - Z * mu;
    F = Z * V * Z' + R;
    if t > conditioning
        ll = ll - 0.5 * (2 * log(2 * pi) + log(det(F)) + e' * (F \ e));
    end
    G = V * Z' / F;
    mu = T * (mu + G * e);
    V = T * (V - G * Z * V) * T' + Q;
    V = (V + V') / 2;
end
end

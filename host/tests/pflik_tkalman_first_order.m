function ll = pflik_tkalman_first_order(m)
% PFLIK_TKALMAN_FIRST_ORDER  Exact log-likelihood of m.observations under the
% first-order part of the decision rules m (fields of pflik_pack_pruned;
% g_xx, g_xu, g_uu and g_ss ignored):
%   y_t = ybar^o + g_x^o s_{t-1} + g_u^o u_t + e_t,  s_t = g_x^s s_{t-1} + g_u^s u_t,
% by a Kalman filter on a_t = (s_{t-1}; u_t), started from the stationary
% distribution (P from vec(P) = (I - A kron A) \ vec(B Sigma B')).
si = m.state_idx(:);
oi = m.obs_idx(:);
n_s = numel(si);
n_e = size(m.Sigma, 1);
A = m.g_x(si, :);
B = m.g_u(si, :);
P = reshape((eye(n_s ^ 2) - kron(A, A)) \ reshape(B * m.Sigma * B', [], 1), n_s, n_s);
T = [A, B; zeros(n_e, n_s + n_e)];
Q = blkdiag(zeros(n_s), m.Sigma);
Z = [m.g_x(oi, :), m.g_u(oi, :)];
R = diag(m.meas_sd(:) .^ 2);
mu = zeros(n_s + n_e, 1);                  % a_1 = (s_0; u_1), stationary
V = blkdiag((P + P') / 2, m.Sigma);
ll = 0;
for t = 1:size(m.observations, 1)
    r = m.observations(t, :)' - m.ybar(oi) - Z * mu;
    F = Z * V * Z' + R;
    ll = ll - 0.5 * (numel(r) * log(2 * pi) + log(det(F)) + r' * (F \ r));
    K = V * Z' / F;
    mu = mu + K * r;
    V = V - K * Z * V;
    mu = T * mu;                           % a_{t+1}
    V = T * V * T' + Q;
    V = (V + V') / 2;
end
end

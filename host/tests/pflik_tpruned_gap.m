function [gap, parts] = pflik_tpruned_gap(m, v, n_periods, seed)
% PFLIK_TPRUNED_GAP  How far the model packed in v is from the pruned
% decision rules m, on one path of n_periods with the same shocks on both
% sides. The packed side runs the recursion of its own blocks
% (pflik_tpacked_path) from standard normal deviates e_0, e_1, ...; the
% reference is pflik_simulate_pruned over periods 0..n_periods, with
% u_t = L e_t(n_s+1:end), L = chol(Sigma, 'lower'), s^s_{-1} = 0 and
% s^f_{-1} = C e_0(1:n_s), C the Cholesky factor of the stationary
% covariance of s^f, solved here as a linear system in vec(P). parts
% gives, for the observables, s^s_t, s^f_{t-1} and u_t, the largest
% difference relative to the largest value; gap is the largest of them.
n_s = numel(m.state_idx);
n_e = size(m.Sigma, 1);
n_obs = numel(m.obs_idx);
randn('state', seed); %#ok<RAND>
e0 = randn(n_s + n_e, 1);
e = randn(n_periods, n_s + n_e);

[obs, c, x] = pflik_tpacked_path(pflik_tunpack(v), e0, e);

A = m.g_x(m.state_idx, :);
B = m.g_u(m.state_idx, :);
P = reshape((eye(n_s ^ 2) - kron(A, A)) \ reshape(B * m.Sigma * B', [], 1), n_s, n_s);
C = chol((P + P') / 2, 'lower');
L = chol(m.Sigma, 'lower');
u = [e0(n_s + 1:end)'; e(:, n_s + 1:end)] * L';
[y, sf, ss] = pflik_simulate_pruned(m, u, zeros(n_periods + 1, n_obs), C * e0(1:n_s), []);

relative = @(a, b) max(abs(a(:) - b(:))) / max(abs(b(:)));
parts = struct('obs', relative(obs, y(2:end, :)), ...
               'ss', relative(c(:, 1:n_s), ss(2:end, :)), ...
               'sf', relative(x(:, 1:n_s), sf(1:end - 1, :)), ...
               'u', relative(x(:, n_s + 1:end), u(2:end, :)));
gap = max([parts.obs, parts.ss, parts.sf, parts.u]);
end

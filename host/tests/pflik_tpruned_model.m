function m = pflik_tpruned_model(n_y, n_s, n_e, n_obs, seed)
% PFLIK_TPRUNED_MODEL  Random decision rules for pflik_pack_pruned: n_y
% variables, n_s states and n_obs observed ones at random distinct rows
% (not sorted, and overlapping), n_e correlated shocks, a g_x^s of spectral
% radius 0.9, asymmetric g_xx, nonzero g_xu, g_uu and g_ss. No data yet
% (observations 0 x n_obs).
randn('state', seed); %#ok<RAND>
rand('state', seed); %#ok<RAND>
m = struct();
m.state_idx = randperm(n_y)(1:n_s);
m.obs_idx = randperm(n_y)(1:n_obs)';
m.g_x = 0.6 * randn(n_y, n_s);
A = randn(n_s, n_s);
m.g_x(m.state_idx, :) = 0.9 * A / max(abs(eig(A)));
m.g_u = randn(n_y, n_e);
m.g_xx = 0.4 * randn(n_y, n_s ^ 2);
m.g_xu = 0.4 * randn(n_y, n_s * n_e);
m.g_uu = 0.4 * randn(n_y, n_e ^ 2);
m.g_ss = 0.2 * randn(n_y, 1);
m.ybar = randn(n_y, 1);
R = randn(n_e, n_e);
m.Sigma = 0.1 * (R * R' + 0.2 * eye(n_e));
m.meas_sd = 0.1 + 0.1 * rand(1, n_obs);
m.observations = zeros(0, n_obs);
m.seed = 5;
m.n_particles = 100;
end

% DEMO  Simulates data from a small nonlinear state-space model, packs the
% model with pflik_pack, evaluates its log-likelihood with pflik and prints
% the contribution of every period and their sum.
%
% Run from Octave or MATLAB with the folder holding pflik.mex* and
% pflik_pack.m on the path, e.g. after `cmake -S . -B build && cmake --build build`:
%   addpath(fullfile(pwd, 'build')); run('examples/demo.m')
%
% The model: two AR(1)-type states x_t, one quadratic value
%   c_t = 0.05 + 0.3 c_{t-1} + x_t(1)^2 + 0.5 x_t(2)^2 + x_t(1) x_t(2)
% and two observed series y_t = obs_const + obs_loading*(c_t; x_t) + noise.

m = struct();
m.seed = 20240601;                  % seed of the filter's own random stream
m.n_particles = 1000;
m.trans_const = [0; 0];
m.trans_matrix = [0.8 0.1; 0 0.6];
m.shock_loading = [0.3 0; 0.1 0.25];
m.obs_const = [0.1; -0.2];
m.obs_loading = [1.0 0.5 0.0;       % columns: c, x(1), x(2)
                 0.8 0.0 1.0];
m.obs_noise_scale = diag([0.2, 0.15]);
m.quad_const = 0.05;
m.quad_linear = [0.3 0 0];          % acts on z = (c_{t-1}; x_t)
m.quad_hessian = [0 0   0;          % z' * H * z, no factor 1/2
                  0 1   0.5;
                  0 0.5 0.5];
m.init_mean = [0; 0];
m.init_chol = [0.5 0; 0 0.4];

% --- simulate 50 periods from the same equations ------------------------------
n_periods = 50;
if exist('rng', 'file') || exist('rng', 'builtin')
    rng(7);
else
    randn('state', 7); %#ok<RAND>
end
x = m.init_mean + m.init_chol * randn(2, 1);
z = [0; x];
c = m.quad_const + m.quad_linear * z + z' * m.quad_hessian * z;
y = zeros(n_periods, 2);
for t = 1:n_periods
    x = m.trans_const + m.trans_matrix * x + m.shock_loading * randn(2, 1);
    z = [c; x];
    c = m.quad_const + m.quad_linear * z + z' * m.quad_hessian * z;
    y(t, :) = (m.obs_const + m.obs_loading * [c; x] + diag(m.obs_noise_scale) .* randn(2, 1))';
end
m.observations = y;                 % n_periods x n_obs, row t = period t

% --- evaluate ---------------------------------------------------------------------
v = pflik_pack(m);
ll = pflik(v);

fprintf('pflik demo: %d states, %d quadratic value, %d series, %d periods, %d particles\n', ...
        v(3), v(4), v(5), v(6), v(2));
fprintf('packed input: %d elements\n\n', numel(v));
fprintf('%6s  %10s  %10s  %12s  %12s\n', 'period', 'y(1)', 'y(2)', 'loglik(t)', 'running sum');
running = 0;
for t = 1:n_periods
    running = running + ll(t);
    fprintf('%6d  %10.4f  %10.4f  %12.6f  %12.6f\n', t, y(t, 1), y(t, 2), ll(t), running);
end
fprintf('\nlog-likelihood (sum over %d periods): %.10f\n', n_periods, sum(ll));

% The same data under the model without its quadratic block: pflik_pack
% takes empty blocks, and the fit is visibly worse.
w = m;
w.quad_const = zeros(0, 1);
w.quad_linear = zeros(0, 2);
w.quad_hessian = zeros(2, 0);
w.obs_loading = m.obs_loading(:, 2:3);
fprintf('without the quadratic block:          %.10f\n', sum(pflik(pflik_pack(w))));
fprintf('same call again (bit-identical):      %.10f\n', sum(pflik(v)));

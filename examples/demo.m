% DEMO  Simulates data from a small nonlinear state-space model, packs the
% model with pflik_pack, evaluates its log-likelihood with pflik and prints
% the contribution of every period and their sum.
%
% Run from Octave or MATLAB with the folder holding pflik.mex* and
% pflik_pack.m on the path, e.g. after `cmake -S . -B build && cmake --build build`:
%   addpath(fullfile(pwd, 'build')); run('examples/demo.m')
%
% The model (see demo_model): two AR(1)-type states x_t, one quadratic value
%   c_t = 0.05 + 0.3 c_{t-1} + x_t(1)^2 + 0.5 x_t(2)^2 + x_t(1) x_t(2)
% and two observed series y_t = obs_const + obs_loading*(c_t; x_t) + noise.
%
% See also DEMO_MODEL, and the examples filter_states.m (filtered states
% and effective sample size), loglik_profile.m (the log-likelihood along
% one parameter) and estimate.m (particle marginal Metropolis-Hastings).

% The model and 50 periods of data simulated from it (examples/demo_model.m,
% which the folder of this script holds; run() makes it the current folder).
n_periods = 50;
[m, truth] = demo_model(n_periods, 7);
y = m.observations;                 % n_periods x n_obs, row t = period t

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

function [m, truth] = demo_model(n_periods, seed)
% DEMO_MODEL  The model of the pflik examples, and data simulated from it.
%
%   M = DEMO_MODEL() returns the model of examples/demo.m as a struct with
%   the fields PFLIK_PACK expects, and no observations (M.observations is
%   0 x 2): two AR(1)-type states x_t, one quadratic value
%     c_t = 0.05 + 0.3 c_{t-1} + x_t(1)^2 + 0.5 x_t(2)^2 + x_t(1) x_t(2)
%   and two observed series y_t = obs_const + obs_loading*(c_t; x_t) + noise,
%   with 1000 particles and the filter's seed 20240601.
%
%   [M, TRUTH] = DEMO_MODEL(N_PERIODS, SEED) also simulates N_PERIODS
%   periods from the model's equations, after seeding the random numbers
%   of Octave or MATLAB (rng(SEED), or randn('state', SEED) where rng is
%   missing), and stores the simulated series in M.observations. TRUTH
%   holds the simulated path, row t = period t:
%     TRUTH.c  n_periods x 1   the quadratic value c_t
%     TRUTH.x  n_periods x 2   the states x_t
%     TRUTH.y  n_periods x 2   the observations (= M.observations)
%   These are the rows of the particle in the order PFLIK's second output
%   uses: the quadratic block first, then the states.
%
%   Example:
%     [m, truth] = demo_model(100, 7);
%     [ll, info] = pflik(pflik_pack(m));
%     plot(1:100, truth.x(:, 1), 1:100, info.mean(:, 2));
%
%   See also PFLIK, PFLIK_PACK.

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
m.observations = zeros(0, 2);
m.init_mean = [0; 0];
m.init_chol = [0.5 0; 0 0.4];

if nargin < 1
    truth = struct('c', zeros(0, 1), 'x', zeros(0, 2), 'y', zeros(0, 2));
    return;
end
if nargin < 2
    seed = 7;
end

% Simulate from the same equations the filter uses; c_0 comes from
% z = (0; x_0).
if exist('rng', 'file') || exist('rng', 'builtin')
    rng(seed);
else
    randn('state', seed); %#ok<RAND>
end
x = m.init_mean + m.init_chol * randn(2, 1);
z = [0; x];
c = m.quad_const + m.quad_linear * z + z' * m.quad_hessian * z;
truth = struct('c', zeros(n_periods, 1), 'x', zeros(n_periods, 2), 'y', zeros(n_periods, 2));
for t = 1:n_periods
    x = m.trans_const + m.trans_matrix * x + m.shock_loading * randn(2, 1);
    z = [c; x];
    c = m.quad_const + m.quad_linear * z + z' * m.quad_hessian * z;
    truth.c(t) = c;
    truth.x(t, :) = x';
    truth.y(t, :) = (m.obs_const + m.obs_loading * [c; x] + diag(m.obs_noise_scale) .* randn(2, 1))';
end
m.observations = truth.y;           % n_periods x n_obs, row t = period t
end

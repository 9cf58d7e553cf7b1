function [models, names] = pflik_tmodels()
% PFLIK_TMODELS  A table of small model structs (fields as pflik_pack
% expects) covering the shapes the gateway must lay out: no quadratic
% block, one and two quadratic values, one and two series, a single
% particle, no periods, non-finite data and a negative seed.
models = {};
names = {};

% One state, no quadratic block, one series.
m = base(1, 0, 1, 5);
m.seed = 11;
m.n_particles = 64;
m.trans_const = 0.1;
m.trans_matrix = 0.8;
m.shock_loading = 0.5;
m.obs_const = -0.2;
m.obs_loading = 1.5;
m.obs_noise_scale = 0.4;
m.observations = [0.3; -0.1; 0.7; 1.2; -0.4];
m.init_mean = 0.05;
m.init_chol = 0.9;
models{end + 1} = m; names{end + 1} = 'linear 1x1';

% Two states, one quadratic value, two series (the 53-element layout).
m = base(2, 1, 2, 30);
m.seed = 2024;
m.n_particles = 200;
m.trans_const = [0.05; -0.02];
m.trans_matrix = [0.7 0.1; -0.2 0.5];
m.shock_loading = [0.3 0; 0.1 0.25];
m.obs_const = [0.1; -0.3];
m.obs_loading = [0.4 1.0 0.2; -0.3 0.1 0.9];
m.obs_noise_scale = [0.5 0.7; -1.1 0.35];
m.quad_const = 0.02;
m.quad_linear = [0.3 0.2 -0.1];
m.quad_hessian = [0.05 0.01 -0.02; 0.01 0.1 0.03; -0.04 0.02 0.2];
t = (1:30)';
m.observations = [0.3 * sin(t / 3), 0.2 * cos(t / 5) - 0.1];
m.init_mean = [0.1; -0.1];
m.init_chol = [0.5 0.2; 0 0.4];
models{end + 1} = m; names{end + 1} = 'quadratic 2+1, 2 series';

% Three states, two quadratic values, one series (the 118-element layout),
% negative and non-integer header values.
m = base(3, 2, 1, 10);
m.seed = -7;
m.n_particles = 150;
m.trans_const = [0.01; 0.02; -0.03];
m.trans_matrix = [0.5 0.1 0; 0 0.6 0.1; 0.05 0 0.4];
m.shock_loading = [0.2 0 0; 0.05 0.3 0; 0 0.02 0.1];
m.obs_const = 0.25;
m.obs_loading = [0.3 -0.2 1.0 0.5 0.1];
m.obs_noise_scale = 0.6;
m.quad_const = [0.01; -0.02];
m.quad_linear = reshape((1:10) / 40 - 0.1, 2, 5);
m.quad_hessian = reshape(sin(1:50) / 20, 5, 10);
m.observations = cos((1:10)' / 2);
m.init_mean = [0; 0.1; -0.1];
m.init_chol = [0.3 0 0; 0.1 0.2 0; 0 0.05 0.25];
models{end + 1} = m; names{end + 1} = 'quadratic 3+2, 1 series';

% One particle, NaN and Inf observations.
m = models{2};
m.n_particles = 1;
m.observations(4, 1) = NaN;
m.observations(9, 2) = Inf;
m.observations(12, 1) = -Inf;
models{end + 1} = m; names{end + 1} = 'non-finite data, one particle';

% No periods: the result is empty.
m = models{2};
m.observations = zeros(0, 2);
models{end + 1} = m; names{end + 1} = 'no periods';

% No series, some periods.
m = models{1};
m.obs_const = zeros(0, 1);
m.obs_loading = zeros(0, 1);
m.obs_noise_scale = zeros(0, 0);
m.observations = zeros(4, 0);
models{end + 1} = m; names{end + 1} = 'no series';
end

function m = base(n_states, n_quad, n_obs, n_periods)
n_vars = n_states + n_quad;
m = struct('seed', 1, 'n_particles', 10, ...
           'trans_const', zeros(n_states, 1), 'trans_matrix', zeros(n_states), ...
           'shock_loading', zeros(n_states), 'obs_const', zeros(n_obs, 1), ...
           'obs_loading', zeros(n_obs, n_vars), 'obs_noise_scale', eye(n_obs), ...
           'quad_const', zeros(n_quad, 1), 'quad_linear', zeros(n_quad, n_vars), ...
           'quad_hessian', zeros(n_vars, n_vars * n_quad), ...
           'observations', zeros(n_periods, n_obs), ...
           'init_mean', zeros(n_states, 1), 'init_chol', zeros(n_states));
end

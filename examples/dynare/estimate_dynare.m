% ESTIMATE_DYNARE  PMMH over two structural parameters of a Dynare model, through pflik_dynare_loglik.
%
%   Runs Dynare on rbc.mod (beside this script: a real business cycle
%   model with CRRA utility and partial depreciation, solved at order 2
%   with pruning), takes the last T periods of Dynare's own pruned
%   simulation of output and consumption, adds measurement errors of the
%   declared size, and samples the posterior of
%     gam  the curvature of utility    (2)
%     rho  the persistence of productivity (0.9)
%   (true values in brackets) by particle marginal Metropolis-Hastings
%   (PMMH_CHAIN, in the folder above): every proposal is solved by
%   Dynare's resol at order 2 and filtered by pflik, LL =
%   PFLIK_DYNARE_LOGLIK(...), the first period dropped (its second-order
%   start is approximate). The prior is flat on gam in (0.2, 10) and rho
%   in (0, 0.999); the chain walks on (log gam, rho). A draw Dynare cannot
%   solve has LL = -Inf and is rejected.
%
%   Dynare's own first-order estimate of the same parameters from the same
%   data (its estimation command: maximum likelihood by the Kalman filter,
%   with standard errors from the Hessian) is drawn against the posterior
%   as a normal density, with the true values marked.
%
%   It prints the time per call split into Dynare's solution (resol and
%   the packing) and pflik's filter at the run's N, progress lines of the
%   chain, and a table of the true values, posterior means, 90 %
%   intervals and Dynare's first-order estimates. Writes
%   estimate_dynare.png and leaves the results in the struct
%   dynare_result (fields names, truth, post_mean, lower, upper,
%   kalman_mode, kalman_sd, acceptance, n_particles, n_periods,
%   seconds_solution, seconds_filter, draws).
%
%   Run it with the build folder (pflik.mex and the packers) and Dynare on
%   the path (Debian's Dynare, /usr/lib/dynare/matlab, is added when
%   dynare is not found):
%     addpath('/path/to/pflik/build');
%     run('/path/to/pflik/examples/dynare/estimate_dynare.m')
%   Set before the run: quick = true for a short run (the tests use it),
%   outdir for the PNG (default the current folder; give an absolute path).
%   Dynare writes its files in a temporary folder. The run is reproducible.
%
%   See also PFLIK_DYNARE_LOGLIK, PFLIK_PACK_DYNARE, PMMH_CHAIN.

if ~exist('quick', 'var') || isempty(quick)
    quick = false;
end
if ~exist('outdir', 'var') || isempty(outdir)
    outdir = pwd;
end
here = fileparts(mfilename('fullpath'));
state = warning('off', 'Octave:shadowed-function');   % examples/demo.m is not Octave's
addpath(fileparts(here));                % pmmh_chain, example_figure
warning(state);
if ~exist('dynare', 'file') && exist('/usr/lib/dynare/matlab/dynare.m', 'file')
    addpath('/usr/lib/dynare/matlab');
end
if quick
    [n_periods, n_particles, iterations] = deal(60, 300, 60);
else
    [n_periods, n_particles, iterations] = deal(200, 5000, 2000);   % variance of the total ~0.8
end
burn_in = round(iterations / 5);
names = {'gam', 'rho'};
theta_true = [2, 0.9];
theta_start = [3, 0.8];

% --- the model, its data, Dynare's first-order estimate -------------------------
work = tempname();
mkdir(work);
copyfile(fullfile(here, 'rbc.mod'), work);
addpath(work);                           % the files Dynare generates for the model
start_folder = pwd;
cd(work);
evalc('dynare rbc noclearall nolog');
global M_ options_ oo_
[M, options, oo] = deal(M_, options_, oo_);
[~, rows_obs] = ismember(options.varobs, M.endo_names);
randn('seed', 11);
data = oo.endo_simul(rows_obs, end - n_periods + 1:end)' + ...
       randn(n_periods, numel(rows_obs)) * diag(sqrt(diag(M.H)));
columns = cell2struct(num2cell(data, 1), options.varobs, 2);
if exist('OCTAVE_VERSION', 'builtin')
    save('-mat7-binary', 'rbc_data.mat', '-struct', 'columns');
else
    save('rbc_data.mat', '-struct', 'columns');
end
evalc('dynare rbc -Dfirst_order noclearall nolog');
kalman_mode = cellfun(@(n) oo_.mle_mode.parameters.(n), names);
kalman_sd = cellfun(@(n) oo_.mle_std_at_mode.parameters.(n), names);
cd(start_folder);
fprintf('estimate_dynare: %d periods of %s from Dynare''s pruned simulation\n', n_periods, ...
        strjoin(options.varobs, ', '));

% --- the time per call: Dynare's solution and pflik's filter ---------------------
at = @(theta) struct('gam', theta(1), 'rho', theta(2));
loglik = @(theta, seed) pflik_dynare_loglik(at(theta), M, options, oo, data, ...
                                            'n_particles', n_particles, 'seed', seed);
n_timed = 10;
tic;
for i = 1:n_timed
    [M_t, options_t] = deal(M, options);
    M_t.params(strcmp(M.param_names, 'gam')) = theta_true(1);
    options_t.qz_criterium = 1 + 1e-6;
    [dr, code] = resol(0, M_t, options_t, oo);
    oo_t = setfield(oo, 'dr', dr);
    v = pflik_pack_dynare(M_t, options_t, oo_t, data, 'n_particles', n_particles);
end
seconds_solution = toc / n_timed;
tic;
for i = 1:n_timed
    pflik(v);
end
seconds_filter = toc / n_timed;
fprintf(['  per call at N = %d: Dynare''s solution %.1f ms, pflik''s filter %.1f ms ' ...
         '(%d periods)\n'], n_particles, 1e3 * seconds_solution, 1e3 * seconds_filter, n_periods);

% --- the chain --------------------------------------------------------------------
fprintf('PMMH: %d iterations (burn-in %d), N = %d\n', iterations, burn_in, n_particles);
chain_loglik = @(theta, i, z) sum(subsref(loglik(theta, 100001 + i), ...
                                          struct('type', '()', 'subs', {{2:n_periods}})));
in_support = @(u) u(1) > log(0.2) && u(1) < log(10) && u(2) > 0 && u(2) < 0.999;
out = pmmh_chain(chain_loglik, [log(theta_start(1)), theta_start(2)], iterations, ...
                 struct('step', diag([0.05, 0.02] .^ 2), 'in_support', in_support, ...
                        'to_theta', @(u) [exp(u(:, 1)), u(:, 2)], ...
                        'from_theta', @(theta) [log(theta(:, 1)), theta(:, 2)], ...
                        'seed', 2016, 'burn_in', burn_in));

% --- results ----------------------------------------------------------------------
draws = out.chain(burn_in + 1:end, :);
sorted = sort(draws);
quantile_of = @(p) sorted(max(1, round(p * size(sorted, 1))), :);
dynare_result = struct('names', {names}, 'truth', theta_true, 'post_mean', mean(draws), ...
                       'lower', quantile_of(0.05), 'upper', quantile_of(0.95), ...
                       'kalman_mode', kalman_mode, 'kalman_sd', kalman_sd, ...
                       'acceptance', out.acceptance, 'n_particles', n_particles, ...
                       'n_periods', n_periods, 'seconds_solution', seconds_solution, ...
                       'seconds_filter', seconds_filter, 'draws', draws);
fprintf('\n%-5s %6s %10s %18s %22s\n', 'param', 'true', 'post mean', '90 % interval', ...
        'Dynare order 1 (sd)');
for r = 1:2
    fprintf('%-5s %6.3f %10.3f   [%6.3f, %6.3f] %13.3f (%.3f)\n', names{r}, theta_true(r), ...
            dynare_result.post_mean(r), dynare_result.lower(r), dynare_result.upper(r), ...
            kalman_mode(r), kalman_sd(r));
end
fprintf('acceptance rate %.2f\n', out.acceptance);

fig = example_figure(9, 4);
for r = 1:2
    subplot(1, 2, r);
    [counts, centres] = hist(draws(:, r), 30);
    width = centres(2) - centres(1);
    bar(centres, counts / (sum(counts) * width), 1, 'facecolor', [0.7 0.8 0.95]);
    hold on;
    grid = linspace(min([centres, kalman_mode(r) - 4 * kalman_sd(r)]), ...
                    max([centres, kalman_mode(r) + 4 * kalman_sd(r)]), 200);
    plot(grid, exp(-0.5 * ((grid - kalman_mode(r)) / kalman_sd(r)) .^ 2) / ...
         (sqrt(2 * pi) * kalman_sd(r)), 'r-', 'linewidth', 1.5);
    plot(theta_true(r) * [1 1], ylim(), 'k--', 'linewidth', 1.5);
    hold off;
    title(names{r});
    xlabel('bars: PMMH, order 2; red: Dynare, order 1 (Kalman); dashed: truth');
end
file = fullfile(outdir, 'estimate_dynare.png');
print(fig, '-dpng', '-r100', file);
close(fig);
fprintf('wrote %s\n', file);

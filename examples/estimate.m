% ESTIMATE  Particle marginal Metropolis-Hastings for two parameters of the demo model.
%
%   Simulates 100 periods of the model of examples/demo.m (see DEMO_MODEL)
%   and samples the posterior of two of its parameters,
%     rho_1   = trans_matrix(1, 1)   persistence of the first state (0.8)
%     sigma_1 = shock_loading(1, 1)  scale of its innovations       (0.3)
%   (simulated values in brackets; the other parameters are held at their
%   simulated values) by particle marginal Metropolis-Hastings (Andrieu,
%   Doucet and Holenstein, JRSS B 2010): a random-walk Metropolis-Hastings
%   sampler in which the likelihood is replaced by the particle filter's
%   estimate exp(sum(pflik(v))), with a fresh seed at every proposal. The
%   estimate of the current point is kept, not recomputed; the chain then
%   has the exact posterior as its stationary distribution.
%
%   Steps:
%     1. The number of particles N (CHOOSE_PARTICLES): the variance of
%        the summed log-likelihood across seeds, at the starting point, is
%        measured at N = 250, 500, 1000, ... until it is at most 1; N is
%        interpolated between the last two levels (log variance linear in
%        log N, as for a variance c/N) and its variance verified with
%        fresh seeds, N raised until the verification passes (Doucet,
%        Pitt, Deligiannidis and Kohn, Biometrika 2015: a variance near 1
%        balances the cost of a call against the chain's mixing).
%     2. The thread count: one chain runs here, so its calls may use
%        several cores. CHOOSE_THREADS times a few calls with 1, 2 and 4
%        threads and the fastest is used; it is chosen again when a tenth
%        of the run goes much slower than timed (on a shared machine,
%        threads slow down badly once other work takes the cores). Every
%        thread count gives the same bits: the results do not depend on it.
%     3. The chain (PMMH_CHAIN): random walk on (rho_1, log sigma_1), a flat prior on
%        rho_1 in (-1, 1) (stationarity of the first state) and on
%        log sigma_1 in (log 0.01, log 10). During the burn-in (the first
%        fifth) the steps are fixed; after it the proposal's covariance
%        becomes 2.38^2/2 times that of the burn-in draws (Roberts and
%        Rosenthal, Statistical Science 2001) and stays fixed. A progress
%        line every tenth of the run.
%     4. Trace plots and posterior histograms with the true values
%        marked, posterior means and 90 % intervals from the draws after
%        the burn-in.
%
%   Writes estimate_trace.png and estimate_posterior.png, saves the
%   results in estimate_results.mat and leaves them in the struct
%   estimate_result, with the fields names, truth, post_mean, lower and
%   upper (the 5 % and 95 % quantiles), acceptance, n_particles,
%   loglik_var (verified at N), threads (the last choice), levels and
%   checks (rows N, variance: CHOOSE_PARTICLES's levels and
%   verifications), variance_bound, iterations, burn_in, draws (the draws
%   after the burn-in) and loglik_chain.
%
%   Run it with the folder holding pflik.mex (the build folder) on the path:
%     addpath('/path/to/pflik/build');
%     run('/path/to/pflik/examples/estimate.m')
%   Two variables, when set before the run, change what it does:
%     quick   true: a short run (600 iterations, 10 seeds per variance)
%             instead of 6000 iterations and 20 seeds; the tests use it
%     outdir  folder for the PNGs and the .mat file, default the current
%             folder (RUN makes the script's own folder the current one
%             while it runs, so give an absolute path)
%   The run is reproducible: the data, the chain's proposals and the
%   filter's seeds all come from fixed seeds.
%
%   See also PFLIK, DEMO_MODEL, CHOOSE_PARTICLES, PMMH_CHAIN, CHOOSE_THREADS,
%   THREAD_WATCH, FILTER_STATES, LOGLIK_PROFILE.

if ~exist('quick', 'var') || isempty(quick)
    quick = false;
end
if ~exist('outdir', 'var') || isempty(outdir)
    outdir = pwd;
end

if quick
    iterations = 600;
    seeds_per_variance = 10;
else
    iterations = 6000;
    seeds_per_variance = 20;
end
burn_in = round(iterations / 5);

m = demo_model(100, 7);
names = {'rho_1', 'sigma_1'};
theta_true = [0.8, 0.3];
theta_start = [0.5, 0.5];

% The model at theta = (rho_1, sigma_1) with n particles and a filter seed
% (setfield returns a changed copy, so this fits in anonymous functions),
% and its log-likelihood.
with_rho = @(m, rho) setfield(m, 'trans_matrix', [rho, m.trans_matrix(1, 2); m.trans_matrix(2, :)]);
with_sigma = @(m, sigma) setfield(m, 'shock_loading', ...
                                  [sigma, m.shock_loading(1, 2); m.shock_loading(2, :)]);
model_at = @(theta, n, seed) setfield(setfield(with_sigma(with_rho(m, theta(1)), theta(2)), ...
                                               'n_particles', n), 'seed', seed);
loglik = @(theta, n, seed, threads) sum(pflik(pflik_pack(model_at(theta, n, seed)), ...
                                              'threads', threads));

% --- 1. the number of particles -------------------------------------------------
fprintf(['estimate: %d periods; variance of sum(pflik(v)) across %d seeds at the ' ...
         'start (%.2f, %.2f)\n'], size(m.observations, 1), seeds_per_variance, theta_start);
choice = choose_particles(@(n, seeds) var(arrayfun(@(s) loglik(theta_start, n, s, 1), seeds)), ...
                          seeds_per_variance);
[n_particles, levels, loglik_var] = deal(choice.n_particles, choice.levels, choice.variance);
fprintf('  chosen N = %d; variance there %.2f (fresh seeds)\n', n_particles, loglik_var);

% --- 2. the thread count --------------------------------------------------------
% One chain: its calls may use several cores. CHOOSE_THREADS times a few
% calls with 1, 2 and 4 threads. Threads slow down badly when other work
% takes the cores, so THREAD_WATCH chooses again whenever a tenth of the
% run goes much slower than the timing promised.
[threads, cost, candidates] = choose_threads(pflik_pack(model_at(theta_start, n_particles, 1)));
fprintf('  time per call: %s ms with %s threads; using %d\n', ...
        mat2str(round(1e4 * cost) / 10), mat2str(candidates), threads);
% The chain's log-likelihood with a thread count: a fresh seed at every
% proposal (100001 + i, the start's 100001), independent likelihood noise.
chain_loglik = @(threads) @(theta, i, z) loglik(theta, n_particles, 100001 + i, threads);
watch = struct('threads', threads, 'promised', min(cost), 'candidates', candidates, ...
               'packed', @(theta) pflik_pack(model_at(theta, n_particles, 1)), ...
               'loglik_with', chain_loglik);

% --- 3. the chain ---------------------------------------------------------------
fprintf('PMMH: %d iterations (burn-in %d), N = %d, %d thread(s)\n', ...
        iterations, burn_in, n_particles, threads);
in_support = @(u) abs(u(1)) < 1 && u(2) > log(0.01) && u(2) < log(10);
out = pmmh_chain(chain_loglik(threads), [theta_start(1), log(theta_start(2))], iterations, ...
                 struct('step', diag([0.05, 0.1] .^ 2), 'in_support', in_support, ...
                        'to_theta', @(u) [u(:, 1), exp(u(:, 2))], ...
                        'from_theta', @(theta) [theta(:, 1), log(theta(:, 2))], ...
                        'seed', 2015, 'burn_in', burn_in, 'every_tenth', @thread_watch, ...
                        'memo', watch));
[chain, loglik_chain, threads] = deal(out.chain, out.loglik_chain, out.memo.threads);

% --- 4. results -----------------------------------------------------------------
draws = chain(burn_in + 1:end, :);
sorted = sort(draws);
quantile_of = @(p) sorted(max(1, round(p * size(sorted, 1))), :);
estimate_result = struct('names', {names}, 'truth', theta_true, 'post_mean', mean(draws), ...
                         'lower', quantile_of(0.05), 'upper', quantile_of(0.95), ...
                         'acceptance', out.acceptance, 'n_particles', n_particles, ...
                         'loglik_var', loglik_var, 'threads', threads, 'levels', levels, ...
                         'checks', choice.checks, 'variance_bound', choice.bound, ...
                         'iterations', iterations, 'burn_in', burn_in, 'draws', draws, ...
                         'loglik_chain', loglik_chain);
fprintf('\n%-8s %6s %10s %18s\n', 'param', 'true', 'post mean', '90 % interval');
for r = 1:2
    fprintf('%-8s %6.3f %10.3f   [%6.3f, %6.3f]\n', names{r}, theta_true(r), ...
            estimate_result.post_mean(r), estimate_result.lower(r), estimate_result.upper(r));
end
fprintf('acceptance rate %.2f\n', estimate_result.acceptance);

if ~exist(outdir, 'dir')
    mkdir(outdir);
end
save(fullfile(outdir, 'estimate_results.mat'), 'estimate_result', '-v7');

% --- draw -------------------------------------------------------------------------
labels = {'\rho_1 = trans matrix (1, 1)', '\sigma_1 = shock loading (1, 1)'};
truth_colour = [0 0.6 0];
fig = example_figure(9, 7);
for r = 1:2
    subplot(3, 1, r);
    span = [min(chain(:, r)), max(chain(:, r))];
    span = span + [-0.1, 0.4] * max(diff(span), 0.01);   % room for the legend
    fill([1, burn_in, burn_in, 1], span([1, 1, 2, 2]), [0.88 0.88 0.88], 'edgecolor', 'none');
    hold on;
    plot(1:iterations, chain(:, r), 'b-');
    plot([1, iterations], theta_true([r, r]), '-', 'color', truth_colour, 'linewidth', 2);
    hold off;
    axis([1, iterations, span]);
    ylabel(labels{r});
    set(gca, 'ygrid', 'on');
    if r == 1
        title(sprintf(['PMMH trace, %d iterations, N = %d particles (variance of the ' ...
                       'log-likelihood %.2f), acceptance %.2f'], iterations, n_particles, ...
                      loglik_var, estimate_result.acceptance));
        legend({'burn-in', 'chain', 'true value'}, 'location', 'northeast', ...
               'orientation', 'horizontal');
    end
end
subplot(3, 1, 3);
plot(1:iterations, loglik_chain, 'r-');
xlim([1, iterations]);
xlabel('iteration');
ylabel('log-likelihood estimate');
set(gca, 'ygrid', 'on');
file_trace = fullfile(outdir, 'estimate_trace.png');
print(fig, '-dpng', '-r100', file_trace);
close(fig);
fprintf('wrote %s\n', file_trace);

fig = example_figure(9, 4.5);
for r = 1:2
    subplot(1, 2, r);
    [counts, centres] = hist(draws(:, r), 30);
    bar(centres, counts / (sum(counts) * (centres(2) - centres(1))), 1, ...
        'facecolor', [0.7 0.75 0.95], 'edgecolor', [0.4 0.45 0.7]);
    hold on;
    top = 1.5 * max(counts / (sum(counts) * (centres(2) - centres(1))));   % room for the legend
    plot(theta_true([r, r]), [0, top], '-', 'color', truth_colour, 'linewidth', 2.5);
    plot(estimate_result.post_mean([r, r]), [0, top], 'b-', 'linewidth', 1.5);
    plot(estimate_result.lower([r, r]), [0, top], 'r--', 'linewidth', 1.5);
    plot(estimate_result.upper([r, r]), [0, top], 'r--', 'linewidth', 1.5);
    hold off;
    ylim([0, top]);
    xlabel(labels{r});
    ylabel('posterior density');
    title(sprintf('%s: mean %.3f, 90 %% [%.3f, %.3f]', strtok(labels{r}), ...
                  estimate_result.post_mean(r), estimate_result.lower(r), ...
                  estimate_result.upper(r)));
    % No grid here: gnuplot draws it over the lines, and a grid line would
    % hide a true value that falls on it.
    if r == 1
        legend({'draws after burn-in', 'true value', 'posterior mean', '90 % interval'}, ...
               'location', 'northwest');
    end
end
file_posterior = fullfile(outdir, 'estimate_posterior.png');
print(fig, '-dpng', '-r100', file_posterior);
close(fig);
fprintf('wrote %s\n', file_posterior);

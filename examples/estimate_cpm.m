% ESTIMATE_CPM  Correlated pseudo-marginal Metropolis-Hastings against standard PMMH.
%
%   The posterior, prior and proposals of ESTIMATE (rho_1 = trans_matrix(1, 1)
%   and sigma_1 = shock_loading(1, 1) of the demo model, simulated values
%   0.8 and 0.3), on 200 and 1000 periods of one path simulated by
%   DEMO_MODEL (the first 100 periods are ESTIMATE's data), sampled twice
%   by PMMH_CHAIN, one chain each, one thread per call:
%
%     PMMH  ESTIMATE's chain: a fresh filter seed at every proposal, the
%           default resampling order, N chosen as ESTIMATE does
%           (CHOOSE_PARTICLES): the variance of sum(pflik(v)) across seeds,
%           at the start (0.5, 0.5), at most 1 when verified at N (Doucet,
%           Pitt, Deligiannidis and Kohn, Biometrika 2015).
%     CPM   correlated pseudo-marginal (Deligiannidis, Doucet and Pitt,
%           JRSS B 2018): the chain keeps the filter's uniforms as normal
%           scores z and proposes z' = rho z + sqrt(1 - rho^2) e jointly
%           with the parameters (CORRELATED_SCORES); the filter runs with
%             pflik(v, 'uniforms', normal_uniforms(z'), 'resample', 'hilbert')
%           u = 0.5 * erfc(-z / sqrt(2)) clamped into (0, 1) (exactly 0
%           for z < -38.5 and 1 for z > 8.3 in double precision; see
%           NORMAL_UNIFORMS).
%
%   How rho and N of CPM are chosen. The paper's rule: rho close to 1 and
%   N such that the variance of the log-likelihood ratio between the
%   current and the proposed point is about 1. rho = 0.999: on the demo
%   model the ratio's variance hardly changes between 0.99, 0.999 and
%   0.9999. The pilot measures, at the start with the parameters fixed
%   (the paper's limit), the variance across draws of (z, e) of
%     sum(pflik(v, 'uniforms', u(rho z + sqrt(1 - rho^2) e), ...)) - sum(pflik(v, 'uniforms', u(z), ...))
%   at N = 25, 50, 100, ... until it is at most 1, interpolates log
%   variance against log N between the last two levels and verifies the
%   variance there with fresh draws (CHOOSE_PARTICLES, the rule of PMMH's
%   N with the ratio in place of the log-likelihood; the draws of a set of
%   seeds come from randn seeded with 7 + its first seed). When the
%   variance is still above 1 at N = 6400 (the normal scores of a call
%   grow like 2 N (n_periods + 1)) the chains of that length are not
%   run; the seconds per iteration of both samplers are printed instead.
%
%   What it finds on the demo model: CPM loses. With three coordinates in
%   the cloud the sorting keeps little of the correlation (the ratio's
%   variance is about half that of two independent estimates, at any rho
%   in 0.99..0.9999), so N for a ratio variance of 1 is about three
%   quarters of PMMH's N; a call with sorted resampling costs about three
%   times a default one, and drawing the scores and their uniforms about
%   as much as the filter itself. examples/README.md has the numbers.
%
%   Measurements, per sampler and data length: N, acceptance rate,
%   integrated autocorrelation time (IACT) of each parameter by Sokal's
%   windowed estimator (SOKAL_IACT: the smallest window M >= 5 tau(M)) on
%   the draws after the burn-in, the effective sample size (draws / IACT)
%   per second of the chain's loop (wall time of the filter calls, the
%   uniforms and the bookkeeping; the choice of N is not counted). A
%   progress line every tenth of each run.
%
%   Writes estimate_cpm.png (traces against wall time, autocorrelations),
%   saves estimate_cpm_results.mat and leaves the struct array
%   estimate_cpm_result (one element per data length: n_periods, rho,
%   pmmh_levels, pmmh_checks, cpm_levels, cpm_checks (rows N, variance:
%   CHOOSE_PARTICLES's levels and verifications), pmmh_loglik_variance,
%   cpm_ratio_variance (each verified at its N), variance_bounds,
%   chains_run, and per sampler pmmh / cpm: n_particles, acceptance, iact,
%   ess_per_second, seconds, seconds_per_iteration, post_mean, chain).
%
%   Run it with the folder holding pflik.mex (the build folder) on the path:
%     addpath('/path/to/pflik/build');
%     run('/path/to/pflik/examples/estimate_cpm.m')
%   Two variables, when set before the run, change what it does:
%     quick   true: 50 and 100 periods, 400 iterations, small pilots (the
%             tests, seconds) instead of 200 and 1000 periods
%     outdir  folder for the PNG and the .mat file, default the current
%             folder (give an absolute path: RUN changes the folder)
%
%   See also PFLIK, PFLIK_STREAM, ESTIMATE, PMMH_CHAIN, CHOOSE_PARTICLES,
%   CORRELATED_SCORES, NORMAL_UNIFORMS, SOKAL_IACT.

if ~exist('quick', 'var') || isempty(quick)
    quick = false;
end
if ~exist('outdir', 'var') || isempty(outdir)
    outdir = pwd;
end
if quick
    lengths = [50, 100];
    seeds_per_variance = 10;
    pilot_draws = 8;
    iterations = 400;
    lags = 40;
else
    lengths = [200, 1000];
    seeds_per_variance = 20;
    pilot_draws = 16;
    iterations = 1000;
    lags = 100;
end
rho = 0.999;
largest_cpm = 6400;
start = [0.5, 0.5];
names = {'rho_1', 'sigma_1'};
theta_true = [0.8, 0.3];
m_all = demo_model(max(lengths), 7);

with_rho = @(m, r) setfield(m, 'trans_matrix', [r, m.trans_matrix(1, 2); m.trans_matrix(2, :)]);
with_sigma = @(m, s) setfield(m, 'shock_loading', [s, m.shock_loading(1, 2); m.shock_loading(2, :)]);
packed = @(m, theta, n, seed) pflik_pack(setfield(setfield(with_sigma(with_rho(m, theta(1)), ...
                                          theta(2)), 'n_particles', n), 'seed', seed));
hilbert = @(v, z) sum(pflik(v, 'uniforms', normal_uniforms(z), 'resample', 'hilbert'));
% The variance of the ratio at fixed parameters over the draws of (z, e)
% of a set of seeds (one draw per seed; randn seeded by 7 + the first).
ratio_variance = @(v, seeds) var(cpm_pilot_ratio(v, numel(pflik_stream(v)), rho, hilbert, ...
                                                 numel(seeds), 7 + seeds(1)));

% The chains of both samplers (PMMH_CHAIN), with ESTIMATE's prior and
% proposal in (rho_1, log sigma_1), one thread per call. PMMH: a fresh
% filter seed at every proposal, 100001 + i; CPM: the uniforms of the
% chain's scores z and sorted resampling.
u_start = [start(1), log(start(2))];
base_opts = struct('step', diag([0.05, 0.1] .^ 2), 'seed', 2015, ...
                   'in_support', @(u) abs(u(1)) < 1 && u(2) > log(0.01) && u(2) < log(10), ...
                   'to_theta', @(u) [u(:, 1), exp(u(:, 2))], ...
                   'from_theta', @(theta) [theta(:, 1), log(theta(:, 2))]);
chain_loglik = {@(m, n) @(theta, i, z) sum(pflik(packed(m, theta, n, 100001 + i), 'threads', 1)), ...
                @(m, n) @(theta, i, z) sum(pflik(packed(m, theta, n, 1), 'threads', 1, ...
                                                 'uniforms', normal_uniforms(z), ...
                                                 'resample', 'hilbert'))};
chain_opts = {@(m, n) base_opts, ...
              @(m, n) setfield(base_opts, 'scores', ...
                               correlated_scores(numel(pflik_stream(packed(m, start, n, 1))), rho))};

estimate_cpm_result = struct([]);
for T = lengths
    m = m_all;
    m.observations = m_all.observations(1:T, :);
    fprintf('\n=== %d periods\nPMMH: variance of sum(pflik(v)) across %d seeds at the start\n', ...
            T, seeds_per_variance);
    pmmh_choice = choose_particles(@(n, seeds) var(arrayfun(@(s) sum(pflik(packed(m, start, ...
                                   n, s))), seeds)), seeds_per_variance);
    n_pmmh = pmmh_choice.n_particles;
    fprintf('  chosen N = %d; variance there %.2f (fresh seeds)\n', n_pmmh, pmmh_choice.variance);

    % The CPM pilot: the ratio's variance at fixed parameters, its draws of
    % (z, e) from randn seeded with 7 + the first seed of each set.
    fprintf('CPM: rho = %g; variance of the ratio across %d draws of (z, e) at the start\n', ...
            rho, pilot_draws);
    cpm_choice = choose_particles(@(n, seeds) ratio_variance(packed(m, start, n, 1), seeds), ...
                                  pilot_draws, struct('first', 25, 'largest', largest_cpm));
    [n_cpm, cpm_levels, cpm_check] = deal(cpm_choice.n_particles, cpm_choice.levels, ...
                                          cpm_choice.variance);
    if cpm_choice.reached
        fprintf('  chosen N = %d; variance of the ratio there %.3f (fresh draws)\n', n_cpm, ...
                cpm_check);
    end

    res = struct('n_periods', T, 'rho', rho, 'pmmh_levels', pmmh_choice.levels, ...
                 'pmmh_checks', pmmh_choice.checks, 'pmmh_loglik_variance', pmmh_choice.variance, ...
                 'cpm_levels', cpm_levels, 'cpm_checks', cpm_choice.checks, ...
                 'cpm_ratio_variance', cpm_check, ...
                 'variance_bounds', [pmmh_choice.bound, cpm_choice.bound], ...
                 'chains_run', cpm_choice.reached, 'pmmh', [], 'cpm', []);
    kinds = {'pmmh', 'cpm'};
    ns = [n_pmmh, n_cpm];
    for k = 1:2
        if res.chains_run
            fprintf('%s: %d iterations (burn-in %d), N = %d, 1 thread\n', upper(kinds{k}), ...
                    iterations, round(iterations / 5), ns(k));
            out = pmmh_chain(chain_loglik{k}(m, ns(k)), u_start, iterations, chain_opts{k}(m, ns(k)));
            draws = out.chain(out.burn_in + 1:end, :);
            iact = [sokal_iact(draws(:, 1)), sokal_iact(draws(:, 2))];
            ess = rows(draws) ./ iact;
            acf = zeros(lags + 1, 2);
            for r = 1:2
                x = draws(:, r) - mean(draws(:, r));
                for lag = 0:lags
                    acf(lag + 1, r) = sum(x(1:end - lag) .* x(1 + lag:end)) / sum(x .^ 2);
                end
            end
            s = struct('n_particles', ns(k), 'acceptance', out.acceptance, 'iact', iact, ...
                       'ess_per_second', ess / out.seconds, 'seconds', out.seconds, ...
                       'seconds_per_iteration', out.seconds / iterations, ...
                       'post_mean', mean(draws), 'chain', out.chain, 'acf', acf);
            fprintf('  %-4s N = %5d  acceptance %.2f  IACT %6.1f %6.1f  ESS/s %7.2f %7.2f  (%.1f s)\n', ...
                    upper(kinds{k}), ns(k), s.acceptance, iact, s.ess_per_second, out.seconds);
        else
            quiet = setfield(chain_opts{k}(m, ns(k)), 'progress', false);
            out = pmmh_chain(chain_loglik{k}(m, ns(k)), u_start, 2, quiet);
            s = struct('n_particles', ns(k), 'seconds_per_iteration', out.seconds / 2);
        end
        res.(kinds{k}) = s;
    end
    if res.chains_run
        res.gain = res.cpm.ess_per_second ./ res.pmmh.ess_per_second;
        fprintf('  ESS/s, CPM over PMMH: rho_1 %.2fx, sigma_1 %.2fx\n', res.gain);
    else
        res.gain = [NaN, NaN];
        % The variance that failed: the last verification's, or without
        % one (NaN, which max passes over) the last level's.
        fprintf(['  CPM: the variance of the ratio is still %.2f at N = %d; chains not run. ' ...
                 'Seconds per iteration: PMMH (N = %d) %.3f, CPM %.3f\n'], ...
                max(cpm_check, cpm_levels(end, 2)), ...
                n_cpm, n_pmmh, res.pmmh.seconds_per_iteration, res.cpm.seconds_per_iteration);
    end
    if isempty(estimate_cpm_result)
        estimate_cpm_result = res;
    else
        estimate_cpm_result(end + 1) = res; %#ok<SAGROW>
    end
end

fprintf('\n%8s %-5s %6s %7s %15s %17s\n', 'periods', '', 'N', 'accept', 'IACT rho/sigma', ...
        'ESS/s rho/sigma');
for res = estimate_cpm_result
    if ~res.chains_run
        fprintf('%8d chains not run (CPM ratio variance %.2f at N = %d)\n', res.n_periods, ...
                max(res.cpm_ratio_variance, res.cpm_levels(end, 2)), res.cpm.n_particles);
        continue;
    end
    for k = {'pmmh', 'cpm'}
        s = res.(k{1});
        fprintf('%8d %-5s %6d %7.2f %7.1f %7.1f %8.2f %8.2f\n', res.n_periods, upper(k{1}), ...
                s.n_particles, s.acceptance, s.iact, s.ess_per_second);
    end
    fprintf('%8s gain of CPM in ESS/s: %.2fx (rho_1), %.2fx (sigma_1)\n', '', res.gain);
end

if ~exist(outdir, 'dir')
    mkdir(outdir);
end
save(fullfile(outdir, 'estimate_cpm_results.mat'), 'estimate_cpm_result', '-v7');

% --- draw -------------------------------------------------------------------------
run_lengths = estimate_cpm_result([estimate_cpm_result.chains_run]);
if isempty(run_lengths)
    return;                                       % no chains ran: no traces to draw
end
labels = {'\rho_1', '\sigma_1'};
colours = struct('pmmh', [0.85 0.2 0.1], 'cpm', [0.1 0.3 0.85]);
fig = example_figure(12, 9);
columns = max(1, numel(run_lengths));
for c = 1:numel(run_lengths)
    res = run_lengths(c);
    for r = 1:2
        subplot(3, columns, (r - 1) * columns + c);
        hold on;
        legends = {};
        for k = {'pmmh', 'cpm'}
            s = res.(k{1});
            seconds = s.seconds_per_iteration * (1:rows(s.chain));
            plot(seconds, s.chain(:, r), '-', 'color', colours.(k{1}));
            legends{end + 1} = sprintf('%s, N = %d: IACT %.0f, ESS/s %.2f', upper(k{1}), ...
                                       s.n_particles, s.iact(r), s.ess_per_second(r)); %#ok<SAGROW>
        end
        plot(xlim(), theta_true([r, r]), '-', 'color', [0 0.6 0], 'linewidth', 1.5);
        hold off;
        ylabel(labels{r});
        set(gca, 'ygrid', 'on');
        legend([legends, {'true value'}], 'location', 'northeast');
        if r == 1
            title(sprintf('%d periods: traces against wall time (CPM \\rho = %g)', ...
                          res.n_periods, rho));
        else
            xlabel('seconds of the run');
        end
    end
    subplot(3, columns, 2 * columns + c);
    hold on;
    for k = {'pmmh', 'cpm'}
        s = res.(k{1});
        plot(0:lags, s.acf(:, 1), '-', 'color', colours.(k{1}), 'linewidth', 1.5);
        plot(0:lags, s.acf(:, 2), '--', 'color', colours.(k{1}), 'linewidth', 1.5);
    end
    plot([0, lags], [0, 0], 'k-');
    hold off;
    xlabel('lag (iterations)');
    ylabel('autocorrelation');
    legend({'PMMH \rho_1', 'PMMH \sigma_1', 'CPM \rho_1', 'CPM \sigma_1'}, 'location', 'northeast');
end
file = fullfile(outdir, 'estimate_cpm.png');
print(fig, '-dpng', '-r100', file);
close(fig);
fprintf('wrote %s\n', file);

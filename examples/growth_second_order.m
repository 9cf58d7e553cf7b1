% GROWTH_SECOND_ORDER  A growth model estimated with the pruned second-order likelihood.
%
%   The stochastic growth model with log utility, Cobb-Douglas production
%   and full depreciation has the exact decision rules
%     K_t = alpha beta z_t K_{t-1}^alpha       (capital chosen in period t)
%     y_t = z_t K_{t-1}^alpha,  c_t = (1 - alpha beta) y_t
%     log z_t = rho log z_{t-1} + u_t,  u_t ~ N(0, sigma^2)
%   here with alpha = 0.36, beta = 0.96, rho = 0.9 and sigma = 0.06. This
%   example
%     1. writes their second-order expansion in levels around the steady
%        state, by differentiating the closed form twice (no solver), for
%        the variables Y = (K, z, y, c) with the states s = (K, z) and the
%        shock u, and checks it: the error of the expansion falls like the
%        cube of the distance from the steady state, and the Euler equation
%        holds exactly for every sigma, so that g_ss = 0;
%     2. simulates 120 periods of output and consumption from the exact
%        nonlinear model, observed with measurement errors of 1.5 % of
%        their steady states;
%     3. estimates rho and sigma (alpha, beta and the measurement errors
%        held at their true values) by particle marginal Metropolis-
%        Hastings, the likelihood being sum(pflik(pflik_pack_pruned(m)))
%        of the pruned second-order solution, with N particles chosen so
%        that the variance of the summed log-likelihood across seeds is
%        about 1, at the start and again after the burn-in, a fresh seed
%        per proposal and a progress line every tenth of the run;
%     4. runs the same sampler again with pflik's guided proposal (each
%        particle's shock drawn from a Gaussian of the shock given the
%        period's observation), its N chosen by the same rule;
%     5. runs the same random-walk sampler with the exact likelihood of
%        the first-order solution (a Kalman filter) for comparison;
%     6. prints posterior means and 90 % intervals of all three and draws
%        them against the true values, and a table of the two proposals:
%        N, posterior means and standard deviations, the effective sample
%        size of each parameter, wall times, the time per effective
%        sample and the guided proposal's speed-up in it.
%   The first 20 periods only condition the likelihood (both samplers sum
%   the contributions of periods 21..120): the filter starts the second-
%   order part of the state from zero (see PFLIK_PACK_PRUNED), and rho =
%   0.9 makes that start felt for some periods.
%
%   Writes growth_trace.png and growth_posterior.png, saves the results in
%   growth_results.mat and leaves them in the struct growth_result, with
%   the fields names, truth, post_mean, lower, upper (5 % and 95 %
%   quantiles), acceptance, n_particles, loglik_var (verified at N after
%   the burn-in), levels and checks (rows N, variance: CHOOSE_PARTICLES's
%   levels and verifications at the start, then after the burn-in),
%   variance_bound, iterations, burn_in, draws, loglik_chain, seconds (all
%   of the bootstrap chain), first_order, a struct with the same
%   statistics of the Kalman chain, guided, the same of the guided chain
%   with its levels and checks, and the comparison of the proposals:
%   proposals, a struct array (bootstrap, guided) with the fields proposal,
%   n_particles_start, n_particles, loglik_var, post_mean, post_sd, ess,
%   acceptance, choose_seconds (both choices of N), sampling_seconds (the
%   chain without its second choice), seconds_per_ess (sampling_seconds /
%   ess), pack_seconds and filter_seconds (one call at the final N),
%   filter_seconds_per_ess (iterations * filter_seconds / ess); speedup
%   and filter_speedup (the bootstrap's seconds_per_ess, and
%   filter_seconds_per_ess, over the guided one's) and gap_in_mcse (the
%   difference of the posterior means in Monte Carlo standard errors).
%
%   Run it with the folder holding pflik.mex (the build folder) on the path:
%     addpath('/path/to/pflik/build');
%     run('/path/to/pflik/examples/growth_second_order.m')
%   Three variables, when set before the run, change what it does:
%     quick   true: a short run (300 iterations, 8 seeds per variance)
%             instead of 5000 iterations and 20 seeds; the tests use it
%     chain_length  the iterations of each chain instead (the speed-ups
%             per effective sample need long chains: 20000 takes three
%             minutes)
%     outdir  folder for the PNGs and the .mat file, default the current
%             folder (give an absolute path: RUN makes the script's folder
%             the current one)
%   The run is reproducible: data, proposals and the filter's seeds all
%   come from fixed seeds (the timings are not). The full run takes over
%   a minute, most of it in the particle filter; the quick one a few
%   seconds.
%
%   See also PFLIK_PACK_PRUNED, PFLIK_SIMULATE_PRUNED, PFLIK, ESTIMATE,
%   PMMH_CHAIN, CHOOSE_PARTICLES, PARTICLES_AFTER_BURN_IN, GROWTH_KALMAN.

if ~exist('quick', 'var') || isempty(quick)
    quick = false;
end
if ~exist('outdir', 'var') || isempty(outdir)
    outdir = pwd;
end
if quick
    iterations = 300;
    seeds_per_variance = 8;
else
    iterations = 5000;
    seeds_per_variance = 20;
end
if exist('chain_length', 'var') && ~isempty(chain_length)
    iterations = chain_length;
end
burn_in = round(iterations / 5);
started_all = tic;

% --- 1. the decision rules and their second-order expansion ----------------------
beta = 0.96;
sigma = 0.06;
alpha = 0.36;
names = {'rho', 'sigma'};
theta_true = [0.9, sigma];
theta_start = [0.75, 0.08];

% Steady state (z = 1): K = alpha beta K^alpha, y = K^alpha.
K_bar = @(a) (a * beta) ^ (1 / (1 - a));
y_bar = @(a) K_bar(a) ^ a;
% Derivatives of y = z_{-1}^rho e^u K_{-1}^alpha at the steady state, in
% the states s = (K_{-1}, z_{-1}) and the shock u (alpha y/K = 1/beta):
%   y_K = 1/beta, y_z = rho y, y_u = y,
%   y_KK = alpha (alpha - 1) y / K^2 = (alpha - 1) / (beta K),
%   y_Kz = rho / beta, y_zz = rho (rho - 1) y,
%   y_Ku = 1/beta, y_zu = rho y, y_uu = y;
% and of z = z_{-1}^rho e^u: z_z = rho, z_u = 1, z_zz = rho (rho - 1),
% z_zu = rho, z_uu = 1, nothing in K. K = alpha beta y and c = (1 - alpha
% beta) y are multiples of y: the rows (K, z, y, c) are
% share * (derivative of y) + (0, 1, 0, 0)' * (derivative of z).
% Kronecker columns: (K,K), (K,z), (z,K), (z,z) for g_xx; (K,u), (z,u)
% for g_xu.
share = @(a) [a * beta; 0; 1; 1 - a * beta];
z_row = [0; 1; 0; 0];
% rules_from takes share(a), y_bar(a) and K_bar(a) formed by its caller,
% and further fields of the struct as name-value pairs in `more` (the
% chains call it at every iteration, where Octave's time is its count of
% calls).
rules_from = @(a, r, sig, s, y, K, more) struct( ...
    'g_x',  s * [1 / beta, r * y] + z_row * [0, r], ...
    'g_u',  s * y + z_row, ...
    'g_xx', s * [(a - 1) / (beta * K), r / beta, r / beta, r * (r - 1) * y] + ...
            z_row * [0, 0, 0, r * (r - 1)], ...
    'g_xu', s * [1 / beta, r * y] + z_row * [0, r], ...
    'g_uu', s * y + z_row, ...
    'g_ss', zeros(4, 1), ...
    'ybar', [K; 1; y; (1 - a * beta) * y], ...
    'state_idx', [1, 2], 'obs_idx', [3, 4], 'Sigma', sig ^ 2, more{:});
rules_at = @(a, r, sig) rules_from(a, r, sig, share(a), y_bar(a), K_bar(a), {});
exact = @(a, r, K, z, u) [a * beta * z ^ r * exp(u) * K ^ a; z ^ r * exp(u); ...
                          z ^ r * exp(u) * K ^ a; (1 - a * beta) * z ^ r * exp(u) * K ^ a];

% Check of the expansion: at a deviation h (5 % of K, 5 % of z and u =
% 0.05, scaled by h), the second-order error must fall like h^3 (by 8 when
% h halves), the first-order one like h^2.
rules = rules_at(alpha, theta_true(1), theta_true(2));
Kt = K_bar(alpha);
fprintf('growth_second_order: the expansion against the closed form\n');
for h = [1, 0.5, 0.25]
    s = h * [0.05 * Kt; 0.05];
    u = h * 0.05;
    truth_point = exact(alpha, theta_true(1), Kt + s(1), 1 + s(2), u);
    first = rules.ybar + rules.g_x * s + rules.g_u * u;
    second = first + 0.5 * rules.g_xx * kron(s, s) + rules.g_xu * kron(s, u) + ...
             0.5 * rules.g_uu * u ^ 2;
    fprintf('  h = %.2f: largest relative error, first order %.2e, second order %.2e\n', h, ...
            max(abs(first - truth_point) ./ truth_point), ...
            max(abs(second - truth_point) ./ truth_point));
end
% g_ss = 0: the rule K_t = alpha beta y_t solves the Euler equation
%   1/c_t = beta E_t[alpha z_{t+1} K_t^(alpha - 1) / c_{t+1}]
% for every distribution of the shock, since z_{t+1} cancels between the
% marginal product and c_{t+1}: the policy does not depend on sigma, so
% its derivatives in sigma (g_s and g_ss) vanish. Checked here with
% 20-point Gauss-Hermite quadrature at sigma and 3 sigma, at a few states.
nodes = 20;
J = diag(sqrt(1:nodes - 1), 1) + diag(sqrt(1:nodes - 1), -1);   % probabilists' Hermite
[vectors, values] = eig(J);
x_gh = diag(values);
w_gh = vectors(1, :)' .^ 2;                                     % weights of N(0, 1)
a = alpha;
r = theta_true(1);
worst = 0;
for scale = [1, 3]
    for point = [0.8, 0.9; 1.2, 1.1; 1, 1]'
        K_prev = point(1) * Kt;
        z_now = point(2);
        y_now = z_now * K_prev ^ a;
        K_now = a * beta * y_now;
        z_next = z_now ^ r * exp(scale * sigma * x_gh);
        c_next = (1 - a * beta) * z_next * K_now ^ a;
        rhs = beta * sum(w_gh .* (a * z_next * K_now ^ (a - 1) ./ c_next));
        lhs = 1 / ((1 - a * beta) * y_now);
        worst = max(worst, abs(rhs - lhs) / lhs);
    end
end
fprintf('  Euler equation with the exact rule, sigma and 3 sigma: relative residual %.1e\n', worst);

% --- 2. data from the exact model ----------------------------------------------------
n_periods = 120;
conditioning = 20;                      % periods 1..20 only condition the likelihood
warm_up = 200;                          % discarded: the data start from the ergodic distribution
if exist('rng', 'file') || exist('rng', 'builtin')
    rng(18);
else
    randn('state', 18); %#ok<RAND>
end
shocks = sigma * randn(warm_up + n_periods, 1);
Y_exact = zeros(warm_up + n_periods, 4);
K = Kt;
z = 1;
for t = 1:warm_up + n_periods
    Y_exact(t, :) = exact(a, r, K, z, shocks(t))';
    K = Y_exact(t, 1);
    z = Y_exact(t, 2);
end
meas_sd = 0.015 * rules.ybar(3:4)';
errors = randn(n_periods, 2) .* meas_sd;
data = Y_exact(warm_up + 1:end, 3:4) + errors;
% The pruned solutions along the same shocks, from the steady state.
[~, ~, ~, Y_second] = pflik_simulate_pruned(rules, shocks, zeros(warm_up + n_periods, 2));
linear = rules;
linear.g_xx(:) = 0;
linear.g_xu(:) = 0;
linear.g_uu(:) = 0;
[~, ~, ~, Y_first] = pflik_simulate_pruned(linear, shocks, zeros(warm_up + n_periods, 2));
kept = warm_up + 1:warm_up + n_periods;
gap = @(Y) sqrt(mean(((Y(kept, 3) - Y_exact(kept, 3)) ./ Y_exact(kept, 3)) .^ 2));
fprintf(['  output along the data''s shocks: rms relative error %.4f (first order), ' ...
         '%.4f (pruned second order); measurement error 0.015\n'], gap(Y_first), gap(Y_second));
fprintf(['  mean output %.4f (exact), %.4f (pruned second order), %.4f (first order); ' ...
         'steady state %.4f\n'], mean(Y_exact(kept, 3)), mean(Y_second(kept, 3)), ...
        mean(Y_first(kept, 3)), rules.ybar(3));

% The model at theta = (rho, sigma), with n particles and a filter seed;
% its log-likelihood of periods conditioning+1..n_periods with a proposal
% of pflik ('bootstrap' or 'guided').
share_alpha = share(alpha);
y_alpha = y_bar(alpha);
K_alpha = K_bar(alpha);
model_at = @(theta, n, seed) rules_from(alpha, theta(1), theta(2), share_alpha, y_alpha, ...
    K_alpha, {'meas_sd', meas_sd, 'observations', data, 'seed', seed, 'n_particles', n});
tail_sum = @(ll) sum(ll(conditioning + 1:end));
loglik = @(theta, n, seed, proposal) tail_sum(pflik(pflik_pack_pruned(model_at(theta, n, seed)), ...
                                                    'proposal', proposal));
% Flat prior: rho in (0, 0.995), sigma in (0.005, 0.5).
in_prior = @(theta) theta(1) > 0 && theta(1) < 0.995 && theta(2) > 0.005 && theta(2) < 0.5;

% --- 3. the samplers ----------------------------------------------------------------
% methods 1 and 2: PMMH with the pruned second-order likelihood, its
% shocks drawn by the bootstrap proposal (blind to the period's
% observation) and by the guided one (a Gaussian of the shocks given it);
% method 3: the same random walk with the exact first-order likelihood
% (GROWTH_KALMAN: Kalman filter on a_t = (s_{t-1}; u_t), stationary start).
% All three are PMMH_CHAIN's chain from the same seed: the burn-in (the
% first fifth, fixed steps) and the rest, with the proposal's covariance
% 2.38^2/2 times that of the second half of the burn-in.
%
% The number of particles N of each proposal (CHOOSE_PARTICLES): the
% variance of the summed log-likelihood across seeds is measured at N, 2N,
% 4N, ... until it is at most 1, N interpolated between the last two
% levels in log N - log variance and verified with fresh seeds (the
% variance falls like 1/N only once it is small; between larger values it
% falls faster, so N * variance at the small levels would give too few
% particles). A variance near 1 balances the cost of a call against the
% chain's mixing (Doucet, Pitt, Deligiannidis and Kohn 2015). The levels
% start at 250 particles for the bootstrap and at 2 for the guided
% proposal, which needs far fewer. The rule runs at the start and again,
% for the rest of the run, at the mean of the second half of the burn-in,
% where the chain spends its time (a sigma below the start's needs more
% particles; PARTICLES_AFTER_BURN_IN), its levels starting at the start's
% N; the current point's estimate is renewed with the new N. The filter
% seeds: 100000 + i during the burn-in, 200000 + i after it.
proposals = {'bootstrap', 'guided'};
first_level = [250, 2];
chain_opts = struct('step', diag([0.04, 0.01] .^ 2), 'seed', 2018, 'burn_in', burn_in, ...
                    'in_support', in_prior);
chains = cell(1, 3);
choices = cell(2, 2);                   % the choice of N at the start and after the burn-in
choose_seconds = zeros(1, 2);
fprintf(['growth_second_order: %d periods (the first %d condition); the variance of the ' ...
         'log-likelihood across %d seeds\n'], n_periods, conditioning, seeds_per_variance);
for method = 1:2
    proposal = proposals{method};
    variance_at = @(theta, n, seeds) var(arrayfun(@(s) loglik(theta, n, s, proposal), seeds));
    stage_loglik = @(n, offset) @(theta, i, z) loglik(theta, n, offset + i, proposal);
    fprintf('  %s proposal, at (%.3f, %.3f):\n', proposal, theta_start);
    started = tic;
    choices{1, method} = choose_particles(@(n, seeds) variance_at(theta_start, n, seeds), ...
                                          seeds_per_variance, struct('first', first_level(method)));
    choose_seconds(method) = toc(started);
    memo = struct('n_particles', choices{1, method}.n_particles, 'n_seeds', seeds_per_variance, ...
                  'variance_at', variance_at, 'loglik_with', @(n) stage_loglik(n, 200000));
    fprintf('PMMH, pruned second order, %s proposal: %d iterations (burn-in %d)\n', proposal, ...
            iterations, burn_in);
    chains{method} = pmmh_chain(stage_loglik(choices{1, method}.n_particles, 100000), ...
                                theta_start, iterations, ...
                                setfield(setfield(chain_opts, 'after_burn_in', ...
                                                  @particles_after_burn_in), 'memo', memo));
    choices{2, method} = chains{method}.memo.choice;
    choose_seconds(method) = choose_seconds(method) + chains{method}.memo.seconds;
end
choice = choices{2, 1};
[n_particles, loglik_var] = deal(choice.n_particles, choice.variance);
fprintf('MH, first order (Kalman): %d iterations (burn-in %d)\n', iterations, burn_in);
kalman = @(theta, i, z) growth_kalman(rules_at(alpha, theta(1), theta(2)), meas_sd, data, ...
                                      conditioning);
chains{3} = pmmh_chain(kalman, theta_start, iterations, chain_opts);
results = cell(1, 3);
for method = 1:3
    out = chains{method};
    draws = out.chain(burn_in + 1:end, :);
    sorted = sort(draws);
    quantile_of = @(p) sorted(max(1, round(p * size(sorted, 1))), :);
    ess = [rows(draws) / sokal_iact(draws(:, 1)), rows(draws) / sokal_iact(draws(:, 2))];
    results{method} = struct('post_mean', mean(draws), 'post_sd', std(draws), ...
                             'lower', quantile_of(0.05), 'upper', quantile_of(0.95), ...
                             'acceptance', out.acceptance, 'ess', ess, ...
                             'draws', draws, 'chain', out.chain, 'loglik_chain', ...
                             out.loglik_chain, 'seconds', out.seconds);
end

% The cost of one call at each proposal's final N and the posterior mean
% of its chain: packing (pflik_pack_pruned) and the filter (pflik) timed
% apart, the mean over a few calls.
timed_calls = 5 + 15 * ~quick;
call_seconds = zeros(2, 2);
for method = 1:2
    m = model_at(results{method}.post_mean, choices{2, method}.n_particles, 1);
    started = tic;
    for s = 1:timed_calls
        packed = pflik_pack_pruned(setfield(m, 'seed', 300000 + s));
    end
    call_seconds(method, 1) = toc(started) / timed_calls;
    started = tic;
    for s = 1:timed_calls
        pflik(packed, 'proposal', proposals{method});
    end
    call_seconds(method, 2) = toc(started) / timed_calls;
end

% --- 4. results ------------------------------------------------------------------------
% The time per effective sample of each proposal: the chain's wall time
% without its second choice of N (sampling seconds) over the effective
% sample size of each parameter (draws after the burn-in / Sokal's IACT);
% the filter's share counts every proposal's call at the cost per call of
% its final N. The posteriors agree within Monte Carlo error when the
% difference of the means over sqrt(sd_1^2 / ESS_1 + sd_2^2 / ESS_2) is
% of order one.
compared = struct([]);
for method = 1:2
    r = results{method};
    sampling = r.seconds - chains{method}.memo.seconds;
    compared = [compared, struct('proposal', proposals{method}, ...
        'n_particles', choices{2, method}.n_particles, 'loglik_var', choices{2, method}.variance, ...
        'n_particles_start', choices{1, method}.n_particles, 'post_mean', r.post_mean, ...
        'post_sd', r.post_sd, 'ess', r.ess, 'acceptance', r.acceptance, ...
        'choose_seconds', choose_seconds(method), 'sampling_seconds', sampling, ...
        'seconds_per_ess', sampling ./ r.ess, 'pack_seconds', call_seconds(method, 1), ...
        'filter_seconds', call_seconds(method, 2), ...
        'filter_seconds_per_ess', iterations * call_seconds(method, 2) ./ r.ess)]; %#ok<AGROW>
end
speedup = compared(1).seconds_per_ess ./ compared(2).seconds_per_ess;
filter_speedup = compared(1).filter_seconds_per_ess ./ compared(2).filter_seconds_per_ess;
gap_in_mcse = (compared(2).post_mean - compared(1).post_mean) ./ ...
              sqrt(compared(1).post_sd .^ 2 ./ compared(1).ess + ...
                   compared(2).post_sd .^ 2 ./ compared(2).ess);
second = results{1};
first = results{3};
growth_result = struct('names', {names}, 'truth', theta_true, 'post_mean', second.post_mean, ...
                       'lower', second.lower, 'upper', second.upper, ...
                       'acceptance', second.acceptance, 'n_particles', n_particles, ...
                       'loglik_var', loglik_var, 'levels', [choices{1, 1}.levels; choice.levels], ...
                       'checks', [choices{1, 1}.checks; choice.checks], ...
                       'variance_bound', choice.bound, ...
                       'iterations', iterations, 'burn_in', burn_in, ...
                       'draws', second.draws, 'loglik_chain', second.loglik_chain, ...
                       'seconds', second.seconds, ...
                       'first_order', struct('post_mean', first.post_mean, 'lower', first.lower, ...
                                             'upper', first.upper, ...
                                             'acceptance', first.acceptance, ...
                                             'draws', first.draws, 'seconds', first.seconds), ...
                       'guided', struct('post_mean', results{2}.post_mean, ...
                                        'lower', results{2}.lower, 'upper', results{2}.upper, ...
                                        'acceptance', results{2}.acceptance, ...
                                        'draws', results{2}.draws, ...
                                        'levels', [choices{1, 2}.levels; choices{2, 2}.levels], ...
                                        'checks', [choices{1, 2}.checks; choices{2, 2}.checks]), ...
                       'proposals', compared, 'speedup', speedup, ...
                       'filter_speedup', filter_speedup, 'gap_in_mcse', gap_in_mcse);
fprintf('\n%-6s %6s   %-28s %-28s %-28s\n', 'param', 'true', 'second order, bootstrap', ...
        'second order, guided', 'first order (Kalman)');
for k = 1:2
    fprintf(['%-6s %6.3f   %6.3f [%6.3f, %6.3f]       %6.3f [%6.3f, %6.3f]       ' ...
             '%6.3f [%6.3f, %6.3f]\n'], ...
            names{k}, theta_true(k), second.post_mean(k), second.lower(k), second.upper(k), ...
            results{2}.post_mean(k), results{2}.lower(k), results{2}.upper(k), ...
            first.post_mean(k), first.lower(k), first.upper(k));
end
fprintf('acceptance %.2f (bootstrap, N = %d), %.2f (guided, N = %d) and %.2f (Kalman)\n', ...
        second.acceptance, n_particles, results{2}.acceptance, compared(2).n_particles, ...
        first.acceptance);
fprintf(['\nproposal   N start  N  variance  mean rho (sd)   mean sigma (sd)  ESS rho' ...
         '  ESS sigma  choose N s  sampling s  s/ESS rho  s/ESS sigma  pack ms  filter ms\n']);
for c = compared
    fprintf(['%-9s %7d %5d %6.2f  %6.3f (%5.3f)  %6.4f (%6.4f) %8.0f %9.0f %10.1f %11.1f' ...
             ' %10.4f %12.4f %8.3f %10.3f\n'], c.proposal, c.n_particles_start, c.n_particles, ...
            c.loglik_var, c.post_mean(1), c.post_sd(1), c.post_mean(2), c.post_sd(2), c.ess, ...
            c.choose_seconds, c.sampling_seconds, c.seconds_per_ess, 1e3 * c.pack_seconds, ...
            1e3 * c.filter_seconds);
end
fprintf(['speed-up of the guided proposal in time per effective sample: rho %.1fx, ' ...
         'sigma %.1fx; the filter alone: rho %.1fx, sigma %.1fx\n'], speedup, filter_speedup);
fprintf(['guided - bootstrap posterior means in Monte Carlo standard errors: rho %+.2f, ' ...
         'sigma %+.2f\n'], gap_in_mcse);
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
save(fullfile(outdir, 'growth_results.mat'), 'growth_result', '-v7');

% --- draw --------------------------------------------------------------------------------
labels = {'\rho (persistence of z)', '\sigma (sd of the shock)'};
truth_colour = [0 0.6 0];
guided_colour = [0.85 0.45 0];
guided = results{2};
fig = example_figure(9, 7);
for k = 1:2
    subplot(3, 1, k);
    both = [second.chain(:, k); first.chain(:, k); guided.chain(:, k)];
    span = [min(both), max(both)];
    span = span + [-0.1, 0.4] * max(diff(span), 0.01);
    fill([1, burn_in, burn_in, 1], span([1, 1, 2, 2]), [0.88 0.88 0.88], 'edgecolor', 'none');
    hold on;
    plot(1:iterations, first.chain(:, k), 'r-');       % the PMMH chain drawn on top
    plot(1:iterations, second.chain(:, k), 'b-');
    plot(1:iterations, guided.chain(:, k), '-', 'color', guided_colour);
    plot([1, iterations], theta_true([k, k]), '-', 'color', truth_colour, 'linewidth', 2);
    hold off;
    axis([1, iterations, span]);
    ylabel(labels{k});
    set(gca, 'ygrid', 'on');
    if k == 1
        title(sprintf(['Growth model: PMMH, second order (bootstrap N = %d, guided N = %d), ' ...
                       'and first order'], n_particles, compared(2).n_particles));
        legend({'burn-in', 'first order', 'bootstrap', 'guided', 'true value'}, ...
               'location', 'northeast', 'orientation', 'horizontal');
    end
end
subplot(3, 1, 3);
plot(1:iterations, first.loglik_chain, 'r-', 1:iterations, second.loglik_chain, 'b-', ...
     1:iterations, guided.loglik_chain, '-', 'color', guided_colour);
xlim([1, iterations]);
xlabel('iteration');
ylabel('log-likelihood');
set(gca, 'ygrid', 'on');
file_trace = fullfile(outdir, 'growth_trace.png');
print(fig, '-dpng', '-r100', file_trace);
close(fig);
fprintf('wrote %s\n', file_trace);

fig = example_figure(9, 4.5);
for k = 1:2
    subplot(1, 2, k);
    pooled = [second.draws(:, k); first.draws(:, k); guided.draws(:, k)];
    edges = linspace(min(pooled), max(pooled), 41);
    centres = (edges(1:end - 1) + edges(2:end)) / 2;
    width = edges(2) - edges(1);
    d2 = histc(second.draws(:, k), edges)';
    d1 = histc(first.draws(:, k), edges)';
    dg = histc(guided.draws(:, k), edges)';
    d2 = d2(1:end - 1) / (numel(second.draws(:, k)) * width);   % the last bin holds x == edges(end)
    d1 = d1(1:end - 1) / (numel(first.draws(:, k)) * width);
    dg = dg(1:end - 1) / (numel(guided.draws(:, k)) * width);
    bar(centres, d2, 1, 'facecolor', [0.7 0.75 0.95], 'edgecolor', [0.4 0.45 0.7]);
    hold on;
    stairs([edges(1:end - 1), edges(end)], [d1, d1(end)], 'r-', 'linewidth', 1.5);
    stairs([edges(1:end - 1), edges(end)], [dg, dg(end)], '-', 'color', guided_colour, ...
           'linewidth', 1.5);
    top = 1.5 * max([d1, d2, dg]);
    plot(theta_true([k, k]), [0, top], '-', 'color', truth_colour, 'linewidth', 2.5);
    plot(second.lower([k, k]), [0, top], 'b--', 'linewidth', 1.2);
    plot(second.upper([k, k]), [0, top], 'b--', 'linewidth', 1.2);
    hold off;
    ylim([0, top]);
    xlabel(labels{k});
    ylabel('posterior density');
    title(sprintf('%s: %.3f [%.3f, %.3f], guided %.3f, first order %.3f', strtok(labels{k}), ...
                  second.post_mean(k), second.lower(k), second.upper(k), guided.post_mean(k), ...
                  first.post_mean(k)));
    if k == 1
        legend({'second order, bootstrap', 'first order (Kalman)', 'second order, guided', ...
                'true value', ...
                '90 % interval'}, 'location', 'northwest');
    end
end
file_posterior = fullfile(outdir, 'growth_posterior.png');
print(fig, '-dpng', '-r100', file_posterior);
close(fig);
fprintf('wrote %s\n', file_posterior);
fprintf('growth_second_order: %.0f s in all\n', toc(started_all));

function out = pm_chain(m, n_particles, kind, iterations, opts)
% PM_CHAIN  One pseudo-marginal Metropolis-Hastings chain for rho_1 and sigma_1.
%
%   OUT = PM_CHAIN(M, N, KIND, ITERATIONS, OPTS) samples the posterior of
%   rho_1 = trans_matrix(1, 1) and sigma_1 = shock_loading(1, 1) of the
%   model struct M (PFLIK_PACK's fields, with its observations) with N
%   particles, the prior and proposal of ESTIMATE: a flat prior on rho_1
%   in (-1, 1) and on log sigma_1 in (log 0.01, log 10), a random walk on
%   (rho_1, log sigma_1) with steps diag([0.05 0.1]) during the burn-in
%   (the first fifth) and 2.38^2 / 2 times the covariance of the second
%   half of the burn-in draws after it (kept fixed for a burn-in shorter
%   than 4 iterations). KIND is
%     'pmmh'  standard PMMH, ESTIMATE's chain: a fresh filter seed at every
%             proposal (OPTS.filter_seed + i), the default resampling order.
%     'cpm'   correlated pseudo-marginal (Deligiannidis, Doucet and Pitt,
%             JRSS B 2018): the chain keeps normal scores z, one per uniform
%             of a call (numel(pflik_stream(v))), proposes
%             z' = rho z + sqrt(1 - rho^2) e, e ~ N(0, I), with the
%             parameters and accepts or rejects both; the filter runs with
%             'uniforms', NORMAL_UNIFORMS(z') and 'resample', 'hilbert'.
%   The proposal of z leaves N(0, I) invariant, so both kinds accept with
%   the ratio of the likelihood estimates (the prior being flat).
%   OPTS fields: start (1 x 2 theta, default [0.5 0.5]), seed (of randn
%   and rand, default 2015), rho (cpm, default 0.999), threads (default
%   1), filter_seed (pmmh, default 100001), progress (default true: a line
%   every tenth of the run).
%   Every chain draws its steps (and e) and its uniform whatever the
%   outcome, so the random numbers do not depend on the outcomes.
%
%   OUT fields: chain (ITERATIONS x 2 theta), loglik_chain, acceptance,
%   seconds (wall time of the loop), burn_in, z (cpm: the final scores),
%   step (the proposal's covariance after the burn-in).
%
%   See also ESTIMATE, ESTIMATE_CPM, NORMAL_UNIFORMS, PFLIK_STREAM.

defaults = struct('start', [0.5, 0.5], 'seed', 2015, 'rho', 0.999, 'threads', 1, ...
                  'filter_seed', 100001, 'progress', true);
names = fieldnames(defaults);
for k = 1:numel(names)
    if ~isfield(opts, names{k})
        opts.(names{k}) = defaults.(names{k});
    end
end
cpm = strcmp(kind, 'cpm');
burn_in = round(iterations / 5);

with_rho = @(m, rho) setfield(m, 'trans_matrix', [rho, m.trans_matrix(1, 2); m.trans_matrix(2, :)]);
with_sigma = @(m, sigma) setfield(m, 'shock_loading', ...
                                  [sigma, m.shock_loading(1, 2); m.shock_loading(2, :)]);
m.n_particles = n_particles;
packed = @(theta, seed) pflik_pack(setfield(with_sigma(with_rho(m, theta(1)), theta(2)), ...
                                            'seed', seed));
if cpm
    loglik = @(theta, z) sum(pflik(packed(theta, 1), 'uniforms', normal_uniforms(z), ...
                                   'resample', 'hilbert', 'threads', opts.threads));
else
    loglik = @(theta, seed) sum(pflik(packed(theta, seed), 'threads', opts.threads));
end
log_prior = @(u) log(double(abs(u(1)) < 1 && u(2) > log(0.01) && u(2) < log(10)));
to_theta = @(u) [u(1), exp(u(2))];

if exist('rng', 'file') || exist('rng', 'builtin')
    rng(opts.seed);
else
    randn('state', opts.seed); rand('state', opts.seed); %#ok<RAND>
end
u = [opts.start(1), log(opts.start(2))];
z = [];
if cpm
    n_scores = numel(pflik_stream(packed(opts.start, 1)));
    z = randn(n_scores, 1);
    ll_current = loglik(to_theta(u), z);
    keep = sqrt(1 - opts.rho ^ 2);
else
    ll_current = loglik(to_theta(u), opts.filter_seed);
end
step = diag([0.05, 0.1] .^ 2);
chain = zeros(iterations, 2);
loglik_chain = zeros(iterations, 1);
accepted = 0;
started = tic;
for i = 1:iterations
    if i == burn_in + 1 && burn_in >= 4
        recent = [chain(ceil(burn_in / 2):burn_in, 1), log(chain(ceil(burn_in / 2):burn_in, 2))];
        if rank(cov(recent)) == 2
            step = 2.38 ^ 2 / 2 * cov(recent);
        end
    end
    proposal = u + randn(1, 2) * chol(step);
    if cpm
        z_proposal = opts.rho * z + keep * randn(size(z));
    end
    log_uniform = log(rand());
    if isfinite(log_prior(proposal))
        if cpm
            ll_proposal = loglik(to_theta(proposal), z_proposal);
        else
            ll_proposal = loglik(to_theta(proposal), opts.filter_seed + i);
        end
        if log_uniform < ll_proposal - ll_current
            u = proposal;
            ll_current = ll_proposal;
            if cpm
                z = z_proposal;
            end
            accepted = accepted + 1;
        end
    end
    chain(i, :) = to_theta(u);
    loglik_chain(i) = ll_current;
    if opts.progress && mod(i, max(1, round(iterations / 10))) == 0
        elapsed = toc(started);
        fprintf('  iteration %5d / %d  acceptance %.2f  elapsed %6.1f s  left ~%6.1f s\n', ...
                i, iterations, accepted / i, elapsed, elapsed / i * (iterations - i));
    end
end
out = struct('chain', chain, 'loglik_chain', loglik_chain, 'acceptance', accepted / iterations, ...
             'seconds', toc(started), 'burn_in', burn_in, 'z', z, 'step', step);
end

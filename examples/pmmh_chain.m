function out = pmmh_chain(loglik, start, iterations, opts)
% PMMH_CHAIN  One random-walk particle marginal Metropolis-Hastings chain.
%
%   OUT = PMMH_CHAIN(LOGLIK, START, ITERATIONS, OPTS) runs ITERATIONS steps
%   of a random-walk Metropolis-Hastings chain in the chain's coordinates u
%   (theta = OPTS.to_theta(u), u = OPTS.from_theta(theta), row by row) from
%   the row START (in u), in which the likelihood is the particle filter's
%   estimate: LOGLIK(THETA, I, Z) is the summed log-likelihood at THETA for
%   I = 0 (the start) or the iteration I whose proposal it is (the caller
%   derives its filter seed from I), Z the scores (empty without). The
%   prior is flat on OPTS.in_support(u), so a proposal inside is accepted
%   with the ratio of the estimates; the estimate at the current point is
%   kept, never recomputed (Andrieu, Doucet and Holenstein, JRSS B 2010).
%
%   Every iteration draws, in this order, its step randn(1, d) * chol(C),
%   the scores' proposal and its uniform rand(), whatever the outcome. C
%   is OPTS.step during the burn-in (the first OPTS.burn_in iterations,
%   default round(ITERATIONS / 5)) and after it 2.38^2 / d times the
%   covariance of from_theta of the second half of the burn-in draws
%   (unchanged for a burn-in shorter than 4 or a singular covariance; no
%   burn-in, no after_burn_in).
%
%   OPTS fields (all but step optional):
%     step         d x d covariance of the burn-in's steps
%     in_support   @(u) true where the prior is positive (default: always)
%     to_theta, from_theta   (default: the identity)
%     seed         of randn and rand (default 2015)
%     scores       correlated pseudo-marginal MCMC (Deligiannidis, Doucet
%                  and Pitt, JRSS B 2018): a struct with start, @() z, the
%                  start's scores (drawn first), and propose, @(z) z', the
%                  proposal accepted or rejected with the parameters
%                  (CORRELATED_SCORES); default none
%     after_burn_in  @(draws, memo) [LOGLIK or [], memo], called once
%                  after the burn-in with its draws of theta; a new LOGLIK
%                  also renews the current estimate, as
%                  LOGLIK(theta, burn_in, z) (PARTICLES_AFTER_BURN_IN)
%     every_tenth  @(i, theta, seconds, memo) [LOGLIK or [], memo], called
%                  every tenth of the run with the seconds per iteration of
%                  that tenth (THREAD_WATCH)
%     memo         what the hooks keep between calls (default [])
%     progress     a line every tenth of the run (default true)
%
%   OUT fields: chain (ITERATIONS x d, theta), loglik_chain (the estimates
%   at the current points), acceptance, seconds (wall time of the loop),
%   burn_in, z (the final scores), step (C after the burn-in), memo (the
%   last one a hook returned).
%
%   See also ESTIMATE, ESTIMATE_CPM, GROWTH_SECOND_ORDER, CORRELATED_SCORES,
%   CHOOSE_PARTICLES.

opts = with_defaults(opts, iterations);
burn_in = opts.burn_in;
seed_generators(opts.seed);
u = start;
d = numel(u);
[z, z_proposal] = deal([]);
if ~isempty(opts.scores)
    z = opts.scores.start();
end
ll_current = loglik(opts.to_theta(u), 0, z);
step = opts.step;
chain = zeros(iterations, d);
loglik_chain = zeros(iterations, 1);
accepted = 0;
every = max(1, round(iterations / 10));
memo = opts.memo;
started = tic;
tenth_started = 0;
for i = 1:iterations
    if i == burn_in + 1 && burn_in >= 1
        step = adapted(step, opts.from_theta(chain(ceil(burn_in / 2):burn_in, :)), burn_in);
        [renewed, memo] = opts.after_burn_in(chain(1:burn_in, :), memo);
        if ~isempty(renewed)
            loglik = renewed;
            ll_current = loglik(opts.to_theta(u), burn_in, z);
        end
    end
    proposal = u + randn(1, d) * chol(step);
    if ~isempty(z)
        z_proposal = opts.scores.propose(z);
    end
    log_uniform = log(rand());
    if opts.in_support(proposal)
        ll_proposal = loglik(opts.to_theta(proposal), i, z_proposal);
        if log_uniform < ll_proposal - ll_current
            [u, ll_current, z] = deal(proposal, ll_proposal, z_proposal);
            accepted = accepted + 1;
        end
    end
    chain(i, :) = opts.to_theta(u);
    loglik_chain(i) = ll_current;
    if mod(i, every) == 0
        elapsed = toc(started);
        if opts.progress
            fprintf('  iteration %5d / %d  acceptance %.2f  elapsed %6.1f s  left ~%6.1f s\n', ...
                    i, iterations, accepted / i, elapsed, elapsed / i * (iterations - i));
        end
        [renewed, memo] = opts.every_tenth(i, chain(i, :), (elapsed - tenth_started) / every, memo);
        tenth_started = elapsed;
        if ~isempty(renewed)
            loglik = renewed;
        end
    end
end
out = struct('chain', chain, 'loglik_chain', loglik_chain, 'acceptance', accepted / iterations, ...
             'seconds', toc(started), 'burn_in', burn_in, 'z', z, 'step', step, 'memo', memo);
end

function opts = with_defaults(opts, iterations)
% The options with their defaults filled in.
identity = @(x) x;
defaults = struct('in_support', @(u) true, 'to_theta', identity, 'from_theta', identity, ...
                  'seed', 2015, 'burn_in', round(iterations / 5), 'scores', [], ...
                  'after_burn_in', @(draws, memo) deal([], memo), ...
                  'every_tenth', @(i, theta, seconds, memo) deal([], memo), 'memo', [], ...
                  'progress', true);
names = fieldnames(defaults);
for k = 1:numel(names)
    if ~isfield(opts, names{k})
        opts.(names{k}) = defaults.(names{k});
    end
end
end

function seed_generators(seed)
% Seeds randn and rand (rng where there is one).
if exist('rng', 'file') || exist('rng', 'builtin')
    rng(seed);
else
    randn('state', seed); rand('state', seed); %#ok<RAND>
end
end

function step = adapted(step, recent, burn_in)
% 2.38^2 / d times the covariance of the rows of recent, or step when the
% burn-in is shorter than 4 or that covariance is singular.
d = columns(recent);
if burn_in >= 4 && rank(cov(recent)) == d
    step = 2.38 ^ 2 / d * cov(recent);
end
end

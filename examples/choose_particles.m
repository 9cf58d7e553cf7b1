function r = choose_particles(variance, n_seeds, opts)
% CHOOSE_PARTICLES  The number of particles at which the variance of the log-likelihood meets a target.
%
%   R = CHOOSE_PARTICLES(VARIANCE, N_SEEDS) for VARIANCE(N, SEEDS), the
%   sample variance of the summed log-likelihood estimate with N particles
%   across the filter seeds SEEDS (N_SEEDS of them), returns the N at which
%   that variance, measured at N itself, is at most 1. The levels N = 250,
%   500, 1000, ... are measured with the seeds 1:N_SEEDS until one is at
%   most the target (or the largest N is reached); N is interpolated
%   between the last two levels, log variance linear in log N (exact for a
%   variance c / N^a), and verified with fresh seeds. A verified variance
%   above R.bound moves N to ceil(N * variance / target) (c / N read at N
%   itself; 2 N after a NaN) and verifies again with other fresh seeds,
%   until one passes or the largest N is reached. N is never read off small-N levels alone:
%   N * variance there can lie far from c.
%
%   R.bound, the largest sample variance consistent with the target at the
%   upper 5 %: target q / k, q the Wilson-Hilferty approximation of the
%   95 % quantile of chi-squared with k = N_SEEDS - 1 degrees of freedom,
%   q = k (1 - 2 / (9 k) + 1.645 sqrt(2 / (9 k)))^3 (Inf for N_SEEDS < 2).
%   The seeds of the b-th verification are s * b + (1:N_SEEDS), s the
%   smallest multiple of 500 not below N_SEEDS.
%
%   R = CHOOSE_PARTICLES(VARIANCE, N_SEEDS, OPTS) with the fields first
%   (250), largest (64000), target (1), quiet (false: a line per level and
%   per verification).
%
%   R fields: n_particles, variance (verified at n_particles), levels and
%   checks (rows N, variance), bound, reached (the last verification
%   passed; false with n_particles the last level and variance NaN when
%   every level up to the largest is above the target). A NaN variance
%   counts as above the target.
%
%   Example (ESTIMATE):
%     r = choose_particles(@(n, seeds) var(arrayfun(@(s) loglik(theta, n, s), seeds)), 20);
%
%   See also ESTIMATE, ESTIMATE_CPM, GROWTH_SECOND_ORDER, PMMH_CHAIN.

if nargin < 3
    opts = struct();
end
defaults = struct('first', 250, 'largest', 64000, 'target', 1, 'quiet', false);
names = fieldnames(defaults);
for k = 1:numel(names)
    if ~isfield(opts, names{k})
        opts.(names{k}) = defaults.(names{k});
    end
end
target = opts.target;
k = n_seeds - 1;
bound = Inf;
if k >= 1
    bound = target * (1 - 2 / (9 * k) + 1.645 * sqrt(2 / (9 * k))) ^ 3;
end
stride = 500 * ceil(n_seeds / 500);
r = struct('n_particles', opts.first, 'variance', NaN, 'levels', zeros(0, 2), ...
           'checks', zeros(0, 2), 'bound', bound, 'reached', false);
n = opts.first;
while true
    r.levels(end + 1, :) = [n, variance(n, 1:n_seeds)];
    report(opts, '  N = %5d: variance %.3f\n', r.levels(end, :));
    if r.levels(end, 2) <= target || 2 * n > opts.largest
        break;
    end
    n = 2 * n;
end
r.n_particles = n;
if ~(r.levels(end, 2) <= target)
    return;
end
if rows(r.levels) >= 2
    n = interpolated(r.levels(end - 1, :), r.levels(end, :), target);
end
while true
    r.checks(end + 1, :) = [n, variance(n, stride * rows(r.checks) + stride + (1:n_seeds))];
    report(opts, '  N = %5d: variance %.3f (fresh seeds, at most %.2f accepted)\n', ...
           [r.checks(end, :), bound]);
    [r.n_particles, r.variance] = deal(n, r.checks(end, 2));
    r.reached = r.variance <= bound;
    if r.reached || n >= opts.largest
        return;
    end
    if isnan(r.variance)
        n = min(opts.largest, 2 * n);
    else
        n = min(opts.largest, ceil(n * r.variance / target));
    end
end
end

function n = interpolated(above, below, target)
% N where the line through the levels above = [n1, v1] and below = [n2, v2]
% (log variance against log N) reaches target, clamped into [n1, n2]; n2
% when the variances do not fall or one is not positive.
n = below(1);
if above(2) > 0 && below(2) > 0 && below(2) < above(2)
    slope = log(below(2) / above(2)) / log(below(1) / above(1));
    n = min(max(ceil(above(1) * exp(log(target / above(2)) / slope)), above(1)), below(1));
end
end

function report(opts, format, values)
if ~opts.quiet
    fprintf(format, values);
end
end

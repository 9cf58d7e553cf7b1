function ok = pflik_tparticle_rule(levels, checks, n_particles, variance, bound)
% PFLIK_TPARTICLE_RULE  True when what CHOOSE_PARTICLES reported follows its rule.
%
%   OK = PFLIK_TPARTICLE_RULE(LEVELS, CHECKS, N, VARIANCE, BOUND) for the
%   levels and verifications (rows N, variance) of examples/choose_particles.m:
%   the first verification at the log-log interpolation between the last
%   two levels (or at the only level), every failed one (above BOUND)
%   followed by ceil(N * variance), the last one at N with VARIANCE, within
%   BOUND.
ok = ~isempty(checks) && isequal(checks(end, :), [n_particles, variance]) && variance <= bound;
if ~ok
    return;
end
first = levels(end, 1);
if rows(levels) >= 2
    [n1, v1, n2, v2] = deal(levels(end - 1, 1), levels(end - 1, 2), levels(end, 1), levels(end, 2));
    slope = log(v2 / v1) / log(n2 / n1);
    first = min(max(ceil(n1 * exp(log(1 / v1) / slope)), n1), n2);
end
ok = checks(1, 1) == first;
for k = 1:rows(checks) - 1
    ok = ok && checks(k, 2) > bound && checks(k + 1, 1) == ceil(checks(k, 1) * checks(k, 2));
end
end

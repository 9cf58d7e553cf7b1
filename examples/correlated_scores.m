function scores = correlated_scores(n_scores, rho)
% CORRELATED_SCORES  The scores of a correlated pseudo-marginal chain.
%
%   SCORES = CORRELATED_SCORES(N_SCORES, RHO) is the OPTS.scores of
%   PMMH_CHAIN for normal scores z of length N_SCORES (a column, one per
%   uniform of a call: numel(pflik_stream(v))): start draws z = randn(N_SCORES, 1),
%   propose gives z' = RHO z + sqrt(1 - RHO^2) randn(N_SCORES, 1), which
%   leaves N(0, I) invariant. The filter then runs on NORMAL_UNIFORMS(z).
%
%   See also PMMH_CHAIN, NORMAL_UNIFORMS, ESTIMATE_CPM.

keep = sqrt(1 - rho ^ 2);
scores = struct('start', @() randn(n_scores, 1), 'propose', @(z) rho * z + keep * randn(size(z)));
end

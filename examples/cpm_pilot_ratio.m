function d = cpm_pilot_ratio(v, n_scores, rho, loglik, draws, seed)
% CPM_PILOT_RATIO  Draws of the correlated pseudo-marginal log-likelihood ratio.
%
%   D = CPM_PILOT_RATIO(V, N_SCORES, RHO, LOGLIK) draws normal scores
%   z ~ N(0, I) and e ~ N(0, I) of length N_SCORES (numel(pflik_stream(V)))
%   and returns LOGLIK(V, z') - LOGLIK(V, z), z' = RHO z + sqrt(1 - RHO^2) e:
%   the ratio the chain of ESTIMATE_CPM sees at fixed parameters. LOGLIK(V, Z)
%   is the summed log-likelihood with the uniforms NORMAL_UNIFORMS(Z).
%   D = CPM_PILOT_RATIO(..., DRAWS, SEED) seeds randn with SEED (rng where
%   there is one) and returns DRAWS such ratios, a column, each drawing
%   its z and then its e.
%
%   See also ESTIMATE_CPM, NORMAL_UNIFORMS, CHOOSE_PARTICLES.

if nargin >= 6
    if exist('rng', 'file') || exist('rng', 'builtin')
        rng(seed);
    else
        randn('state', seed); %#ok<RAND>
    end
end
if nargin < 5
    draws = 1;
end
d = zeros(draws, 1);
for k = 1:draws
    z = randn(n_scores, 1);
    z_new = rho * z + sqrt(1 - rho ^ 2) * randn(n_scores, 1);
    d(k) = loglik(v, z_new) - loglik(v, z);
end
end

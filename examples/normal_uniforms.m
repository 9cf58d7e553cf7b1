function u = normal_uniforms(z)
% NORMAL_UNIFORMS  Uniforms in the open interval (0, 1) from normal scores.
%
%   U = NORMAL_UNIFORMS(Z) is 0.5 * erfc(-Z / sqrt(2)), the standard normal
%   distribution function at every element of Z, clamped into (0, 1) as
%   PFLIK's 'uniforms' option requires: in double precision the formula
%   gives exactly 0 for Z below about -38.5 and exactly 1 for Z above
%   about 8.3; those become the smallest positive double (realmin * eps)
%   and the largest double below 1 (1 - eps / 2). NaN stays NaN (PFLIK
%   refuses it). U has the shape of Z.
%
%   Example (a correlated pseudo-marginal step, see ESTIMATE_CPM):
%     z = randn(numel(pflik_stream(v)), 1);
%     z_new = rho * z + sqrt(1 - rho^2) * randn(size(z));
%     ll = sum(pflik(v, 'uniforms', normal_uniforms(z_new), 'resample', 'hilbert'));
%
%   See also PFLIK, PFLIK_STREAM, ESTIMATE_CPM.

u = 0.5 * erfc(-z / sqrt(2));
u = min(max(u, realmin * eps), 1 - eps / 2);
u(isnan(z)) = NaN;
end

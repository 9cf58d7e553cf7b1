function [tau, window] = sokal_iact(x, c)
% SOKAL_IACT  Integrated autocorrelation time by Sokal's automatic window.
%
%   TAU = SOKAL_IACT(X) for the draws X of one chain (a vector) is
%   tau(M) = 1 + 2 * sum_{k=1..M} r(k), r(k) = gamma(k) / gamma(0) with
%   gamma(k) = sum_{t=1..n-k} (x(t) - xbar) (x(t+k) - xbar) / n, at the
%   smallest window M with M >= C * tau(M), C = 5 (A. Sokal, Monte Carlo
%   methods in statistical mechanics, 1997); when no window qualifies,
%   tau at the last lag. The effective sample size is numel(X) / TAU.
%   TAU = SOKAL_IACT(X, C) uses another C. A matrix X holds one chain per
%   column: the autocovariances about the pooled mean are averaged over
%   the columns. NaN for fewer than 4 draws per chain or draws that never
%   move. [TAU, WINDOW] also returns M.
%
%   Example:
%     x = filter(1, [1 -0.5], randn(1e5, 1));   % AR(1): tau = 1.5 / 0.5 = 3
%     sokal_iact(x)
%
%   See also ESTIMATE_CPM.

if nargin < 2
    c = 5;
end
if isvector(x)
    x = x(:);
end
[n, chains] = size(x);
tau = NaN;
window = NaN;
if n < 4
    return;
end
x = x - mean(x(:));
size_fft = 2 ^ nextpow2(2 * n);
f = fft(x, size_fft);
gamma = real(ifft(f .* conj(f)));
gamma = mean(gamma(1:n, :), 2) / n;
if ~(gamma(1) > 0)
    return;
end
taus = 1 + 2 * cumsum(gamma(2:end) / gamma(1));
lags = (1:n - 1)';
hit = find(lags >= c * taus, 1);
if isempty(hit)
    hit = n - 1;
end
tau = taus(hit);
window = hit;
end

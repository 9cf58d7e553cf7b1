function [y, sf, ss, Y] = pflik_simulate_pruned(m, u, e, sf0, ss0)
% PFLIK_SIMULATE_PRUNED  Simulate a pruned second-order perturbation solution.
%
%   Y_OBS = PFLIK_SIMULATE_PRUNED(M, U, E) simulates the pruned system of
%   PFLIK_PACK_PRUNED straight from the decision rules in M, for the shocks
%   U and measurement errors E, and returns the observations:
%
%     s^f_t = g_x^s s^f_{t-1} + g_u^s u_t
%     s^s_t = 1/2 g_ss^s + g_x^s s^s_{t-1} + 1/2 g_xx^s (s^f_{t-1} kron s^f_{t-1})
%             + g_xu^s (s^f_{t-1} kron u_t) + 1/2 g_uu^s (u_t kron u_t)
%     y_t   = ybar^o + 1/2 g_ss^o + g_x^o (s^f_{t-1} + s^s_{t-1}) + g_u^o u_t
%             + 1/2 g_xx^o (s^f_{t-1} kron s^f_{t-1}) + g_xu^o (s^f_{t-1} kron u_t)
%             + 1/2 g_uu^o (u_t kron u_t) + e_t
%
%   (superscripts s and o: the rows state_idx and obs_idx). M needs the
%   fields g_x, g_u, g_xx, g_xu, g_uu, g_ss, ybar, state_idx and obs_idx
%   of PFLIK_PACK_PRUNED, with the same shapes and Kronecker order; Sigma,
%   meas_sd, observations, seed and n_particles are not used.
%     U   n_periods x n_e    the shocks u_t, row t = period t, already with
%                            their covariance (e.g. randn(T, n_e) *
%                            chol(Sigma), or randn(T, n_e) * L' with L
%                            lower triangular and L*L' = Sigma)
%     E   n_periods x n_obs  the measurement errors e_t, already scaled
%                            (zeros(T, n_obs) for none)
%
%   ... = PFLIK_SIMULATE_PRUNED(M, U, E, SF0, SS0) starts from s^f_0 = SF0
%   and s^s_0 = SS0 (vectors of n_s; zeros when not given or empty).
%
%   [Y_OBS, SF, SS, Y] = PFLIK_SIMULATE_PRUNED(...) also returns the two
%   parts of the states, SF(t, :) = s^f_t' and SS(t, :) = s^s_t'
%   (n_periods x n_s), and all n_y variables of the pruned solution
%   without measurement error, Y(t, :) = (ybar + 1/2 g_ss + g_x (s^f_{t-1}
%   + s^s_{t-1}) + ...)', n_periods x n_y; its columns state_idx are
%   ybar^s' + SF + SS.
%
%   Errors:
%     pflik:pack:missingField  a field of M is missing
%     pflik:pack:badShape      a matrix, U, E, SF0 or SS0 does not fit the
%                              counts (the message names it)
%
%   See also PFLIK_PACK_PRUNED, PFLIK.

if nargin < 3 || ~isstruct(m) || numel(m) ~= 1
    error('pflik:pack:badInput', 'pflik_simulate_pruned expects (m, u, e[, sf0, ss0])');
end
names = {'g_x', 'g_u', 'g_xx', 'g_xu', 'g_uu', 'g_ss', 'ybar', 'state_idx', 'obs_idx'};
for i = 1:numel(names)
    if ~isfield(m, names{i})
        error('pflik:pack:missingField', 'the model struct has no field %s', names{i});
    end
end
[n_y, n_s] = size(m.g_x);
n_e = size(m.g_u, 2);
si = reshape(double(m.state_idx), [], 1);
oi = reshape(double(m.obs_idx), [], 1);
n_obs = numel(oi);
n_periods = size(u, 1);
shapes = {
    'g_u',       m.g_u,        [n_y, n_e]
    'g_xx',      m.g_xx,       [n_y, n_s ^ 2]
    'g_xu',      m.g_xu,       [n_y, n_s * n_e]
    'g_uu',      m.g_uu,       [n_y, n_e ^ 2]
    'g_ss',      m.g_ss(:),    [n_y, 1]
    'ybar',      m.ybar(:),    [n_y, 1]
    'state_idx', si,           [n_s, 1]
    'u',         u,            [n_periods, n_e]
    'e',         e,            [n_periods, n_obs]
};
if nargin < 4 || isempty(sf0)
    sf0 = zeros(n_s, 1);
end
if nargin < 5 || isempty(ss0)
    ss0 = zeros(n_s, 1);
end
shapes(end + 1, :) = {'sf0', sf0(:), [n_s, 1]};
shapes(end + 1, :) = {'ss0', ss0(:), [n_s, 1]};
for i = 1:size(shapes, 1)
    x = shapes{i, 2};
    want = shapes{i, 3};
    if ndims(x) ~= 2 || ~isequal(size(x), want)
        if ~(prod(want) == 0 && isempty(x))
            got = sprintf('%d x ', size(x));
            error('pflik:pack:badShape', '%s must be %d x %d, got %s', shapes{i, 1}, want, ...
                  got(1:end - 3));
        end
    end
end
if isempty(u)
    u = zeros(n_periods, n_e);
end

half_ss = 0.5 * m.g_ss(:);
ybar = m.ybar(:);
fprev = sf0(:);
sprev = ss0(:);
Y = zeros(n_periods, n_y);
sf = zeros(n_periods, n_s);
ss = zeros(n_periods, n_s);
for t = 1:n_periods
    ut = u(t, :)';
    second = 0.5 * m.g_xx * kron(fprev, fprev) + m.g_xu * kron(fprev, ut) + ...
             0.5 * m.g_uu * kron(ut, ut);
    Y(t, :) = (ybar + half_ss + m.g_x * (fprev + sprev) + m.g_u * ut + second)';
    fnew = m.g_x(si, :) * fprev + m.g_u(si, :) * ut;
    snew = half_ss(si) + m.g_x(si, :) * sprev + second(si);
    sf(t, :) = fnew';
    ss(t, :) = snew';
    fprev = fnew;
    sprev = snew;
end
y = Y(:, oi) + e;
end

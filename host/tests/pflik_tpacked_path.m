function [obs, c, x] = pflik_tpacked_path(p, e0, e)
% PFLIK_TPACKED_PATH  One path of the model of an unpacked input vector p
% (pflik_tunpack), for given standard normal deviates: the initial states
% x_0 = init_mean + init_chol*e0, c_0 from z = (0; x_0), then for every
% row t of e (n_periods x n_states)
%   x_t = trans_const + trans_matrix*x_{t-1} + shock_loading*e(t, :)'
%   c_t(k) = quad_const(k) + quad_linear(k, :)*z + z'*H_k*z,  z = (c_{t-1}; x_t)
% and the observations without their errors, obs_const + obs_loading*(c_t; x_t).
% Row t of obs, c and x is period t (x_0 and c_0 are not returned).
nq = p.n_quad;
nv = p.n_states + nq;
x_prev = p.init_mean + p.init_chol * e0(:);
c_prev = quadratic(p, [zeros(nq, 1); x_prev], nq, nv);
n = size(e, 1);
obs = zeros(n, p.n_obs);
c = zeros(n, nq);
x = zeros(n, p.n_states);
for t = 1:n
    xt = p.trans_const + p.trans_matrix * x_prev + p.shock_loading * e(t, :)';
    ct = quadratic(p, [c_prev; xt], nq, nv);
    obs(t, :) = (p.obs_const + p.obs_loading * [ct; xt])';
    c(t, :) = ct';
    x(t, :) = xt';
    x_prev = xt;
    c_prev = ct;
end
end

function c = quadratic(p, z, nq, nv)
c = zeros(nq, 1);
for k = 1:nq
    H = p.quad_hessian(:, (k - 1) * nv + (1:nv));
    c(k) = p.quad_const(k) + p.quad_linear(k, :) * z + z' * H * z;
end
end

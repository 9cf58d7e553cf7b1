function v = pflik_tpruned_mutate(kind, m, p)
% PFLIK_TPRUNED_MUTATE  The packed vector of the decision rules m as a wrong
% mapping would build it: p holds the blocks of the right one
% (pflik_tunpack of pflik_pack_pruned(m)). kind:
%   'ff*2'    the s^f-s^f blocks of every H_k doubled (no 1/2 on g_xx)
%   'qq*2'    the u-u blocks doubled (no 1/2 on g_uu)
%   'fq/2'    the s^f-u blocks halved (a 1/2 on g_xu)
%   'ss*2'    quad_const with g_ss in place of g_ss/2
%   'ux'      g_xu given in the (u kron s) order, column (j-1)*n_s + i for s_i u_j
%   'ss-lag'  the observables without the term g_x^o s^s_{t-1}
%   'sigma'   the shocks loaded by Sigma instead of its Cholesky factor
%   'gxs-t'   the transition of s^f by g_x^s'
n_s = numel(m.state_idx);
n_e = size(m.Sigma, 1);
nq = p.n_quad;
nv = p.n_states + nq;
f = nq + (1:n_s);
q = nq + n_s + (1:n_e);
scale = @(p, a, b, factor) hessian_scaled(p, a, b, factor, nq, nv);
switch kind
    case 'ff*2'
        p = scale(p, f, f, 2);
    case 'qq*2'
        p = scale(p, q, q, 2);
    case 'fq/2'
        p = scale(p, f, q, 0.5);
    case 'ss*2'
        p.quad_const = p.quad_const + 0.5 * m.g_ss([m.state_idx(:); m.obs_idx(:)]);
    case 'ux'
        w = m;
        w.g_xu = m.g_xu(:, reshape(reshape(1:n_s * n_e, n_e, n_s)', 1, []));
        v = pflik_pack_pruned(w);
        return;
    case 'ss-lag'
        p.quad_linear(n_s + 1:end, 1:n_s) = 0;
    case 'sigma'
        p.shock_loading(q - nq, q - nq) = m.Sigma;
    case 'gxs-t'
        p.trans_matrix(1:n_s, 1:n_s) = p.trans_matrix(1:n_s, 1:n_s)';
    otherwise
        error('unknown mutation %s', kind);
end
v = pflik_pack(p);
end

function p = hessian_scaled(p, a, b, factor, nq, nv)
for k = 1:nq
    cols = (k - 1) * nv + b;
    p.quad_hessian(a, cols) = factor * p.quad_hessian(a, cols);
end
end

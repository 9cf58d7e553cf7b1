function p = pflik_tunpack(v)
% PFLIK_TUNPACK  The header counts and the twelve blocks of a packed input
% vector, read by the layout of docs/reference.md ("The input vector"): six
% header values, then each block's elements in column-major order.
p = struct('seed', v(1), 'n_particles', v(2), 'n_states', v(3), 'n_quad', v(4), ...
           'n_obs', v(5), 'n_periods', v(6));
ns = v(3);
nq = v(4);
no = v(5);
nt = v(6);
nv = ns + nq;
blocks = {
    'trans_const',     ns, 1
    'trans_matrix',    ns, ns
    'shock_loading',   ns, ns
    'obs_const',       no, 1
    'obs_loading',     no, nv
    'obs_noise_scale', no, no
    'quad_const',      nq, 1
    'quad_linear',     nq, nv
    'quad_hessian',    nv, nv * nq
    'observations',    nt, no
    'init_mean',       ns, 1
    'init_chol',       ns, ns
};
at = 6;
for b = 1:rows(blocks)
    n = blocks{b, 2} * blocks{b, 3};
    p.(blocks{b, 1}) = reshape(v(at + (1:n)), blocks{b, 2}, blocks{b, 3});
    at = at + n;
end
p.length = at;
end

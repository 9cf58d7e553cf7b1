function [gap, m] = pflik_tdynare_gap(M, options, oo, T, seed, packed)
% PFLIK_TDYNARE_GAP  Largest relative difference, over all variables and T
% periods, between Dynare's own simulation simult_ (pruned at order 2)
% and pflik_simulate_pruned of the model packed by pflik_pack_dynare, both
% from the steady state with the same shocks (drawn from seed), relative
% to the largest |level|. m is the packed struct; with PACKED, the packer
% is given PACKED in place of OO (Dynare still simulates OO).
if nargin < 6
    packed = oo;
end
[~, m] = pflik_pack_dynare(M, options, packed, zeros(0, numel(options.varobs)));
rand('seed', seed);
randn('seed', seed);
u = randn(T, M.exo_nbr) * chol(M.Sigma_e);
options.pruning = 1;
dynare = simult_(M, options, oo.dr.ys, oo.dr, u, options.order);
dynare = dynare(oo.dr.order_var, 2:end)';
[y, ~, ~, Y] = pflik_simulate_pruned(m, u, zeros(T, numel(m.obs_idx)));
gap = max(abs(Y(:) - dynare(:))) / max(abs(dynare(:)));
if ~isequal(y, Y(:, m.obs_idx))
    gap = Inf;
end
end

function m = dynare_rule(M_, options_, oo_)
% DYNARE_RULE  The decision rules of Dynare's oo_.dr as the fields g_x,
% g_u, g_xx, g_xu, g_uu, g_ss, ybar, state_idx and Sigma of
% pflik_pack_pruned, in Dynare's decision-rule order: the states are the
% rows M_.nstatic + (1:M_.nspred), ybar = dr.ys(order_var). At order 1 the
% second-order matrices are zeros of their shapes. Refused: an order other
% than 1 or 2 (badOrder), a missing field (missingField), no state (noState).
unsolved = ' (solve the model with stoch_simul or resol first)';
order = dynare_field(options_, 'options_.order', '');
if ~isnumeric(order) || ~isscalar(order) || ~any(order == [1 2])
    error('pflik:dynare:badOrder', ['options_.order must be 1 or 2 (a pruned solution of at ' ...
          'most second order), got %s'], mat2str(order));
end
n_static = dynare_field(M_, 'M_.nstatic', '');
n_s = dynare_field(M_, 'M_.nspred', '');
if n_s == 0
    error('pflik:dynare:noState', ['the model has no state (M_.nspred is 0): the filter needs ' ...
          'at least one predetermined variable']);
end
m = struct();
m.g_x = dynare_field(oo_, 'oo_.dr.ghx', unsolved);
m.g_u = dynare_field(oo_, 'oo_.dr.ghu', unsolved);
order_var = dynare_field(oo_, 'oo_.dr.order_var', unsolved);
ys = dynare_field(oo_, 'oo_.dr.ys', unsolved);
m.ybar = ys(order_var);
m.ybar = m.ybar(:);
m.state_idx = n_static + (1:n_s)';
m.Sigma = dynare_field(M_, 'M_.Sigma_e', '');
[n_y, n_e] = size(m.g_u);
if order == 2
    second = ' (solve the model at order 2)';
    m.g_xx = dynare_field(oo_, 'oo_.dr.ghxx', second);
    m.g_xu = dynare_field(oo_, 'oo_.dr.ghxu', second);
    m.g_uu = dynare_field(oo_, 'oo_.dr.ghuu', second);
    m.g_ss = dynare_field(oo_, 'oo_.dr.ghs2', second);
else
    m.g_xx = zeros(n_y, n_s^2);
    m.g_xu = zeros(n_y, n_s * n_e);
    m.g_uu = zeros(n_y, n_e^2);
    m.g_ss = zeros(n_y, 1);
end
end

% pflik_dynare_loglik solves a Dynare model at the given structural
% parameters and filters: at the calibrated values it gives the bits of
% pflik on pflik_pack_dynare of Dynare's own solution, and at another
% value those of the model solved by Dynare with that value declared;
% module options pass through; where Dynare cannot solve (no stable
% equilibrium, indeterminacy, no steady state) every period is -Inf with
% Dynare's reason; bad parameters are refused. Skipped when Dynare is not
% installed.
pflik_tdynare_start();
[M, options, oo] = pflik_tdynare_run('rbc_crra');
T = 30;
[~, m] = pflik_pack_dynare(M, options, oo, zeros(0, 2));
randn('seed', 5);
data = pflik_simulate_pruned(m, randn(T, 1) * chol(M.Sigma_e), randn(T, 2) * diag(m.meas_sd));
opts = {'n_particles', 200, 'seed', 3};
v = pflik_pack_dynare(M, options, oo, data, opts{:});
[ll, info] = pflik_dynare_loglik({}, M, options, oo, data, opts{:});
pflik_tcheck('calibrated: the bits of pflik_pack_dynare', pflik_tsame_bits(ll, pflik(v)) && ...
             isempty(info.solver) && info.solver_code == 0 && all(isfinite(ll)));
% Another curvature: the same as Dynare's stoch_simul with gam = 4 declared.
[M4, options4, oo4] = pflik_tdynare_run('rbc_crra', '-Dgam_value=4');
reference = pflik(pflik_pack_dynare(M4, options4, oo4, data, opts{:}));
for p = {struct('gam', 4), {'gam', 4}}
    ll4 = pflik_dynare_loglik(p{1}, M, options, oo, data, opts{:});
    pflik_tcheck(sprintf('gam = 4 as a %s: as Dynare''s own solution', class(p{1})), ...
                 max(abs(ll4 - reference)) <= 1e-9 * max(abs(reference)) && ...
                 ~isequal(ll4, ll), sprintf('gap %.3g', max(abs(ll4 - reference))));
end
% Module options pass through, pack options are used.
pflik_tcheck('threads pass through', pflik_tsame_bits( ...
             pflik_dynare_loglik({}, M, options, oo, data, 'threads', 2, opts{:}), pflik(v, 'threads', 2)));
pflik_tcheck('resample passes through', pflik_tsame_bits( ...
             pflik_dynare_loglik({}, M, options, oo, data, opts{:}, 'resample', 'hilbert'), ...
             pflik(v, 'resample', 'hilbert')));
u = pflik_stream(v);
pflik_tcheck('uniforms pass through', pflik_tsame_bits( ...
             pflik_dynare_loglik({}, M, options, oo, data, 'uniforms', u, opts{:}), ll));
w = pflik_pack_dynare(M, options, oo, data(:, 1), 'observed', {'y'}, 'meas_sd', 0.02, 'seed', 4);
pflik_tcheck('observed, meas_sd and seed go to the packer', pflik_tsame_bits( ...
             pflik_dynare_loglik({}, M, options, oo, data(:, 1), 'observed', {'y'}, ...
                                 'meas_sd', 0.02, 'seed', 4), pflik(w)));

% --- where Dynare cannot solve: -Inf in every period and its reason ---------------
% Dynare's solver keeps the shapes of the model it ran last, so each row
% runs its model first.
failures = {
  'explosive state',  'linear_three_shocks', struct('rho', 1.2),   'no stable equilibrium'
  'indeterminacy',    'linear_three_shocks', struct('kappa', 1.5), 'indeterminacy'
  'no steady state',  'rbc_crra',            struct('beta', 2),    'steady state'
};
for i = 1:rows(failures)
    f = failures(i, :);
    [Mf, optionsf, oof] = pflik_tdynare_run(f{2});
    [ll, info] = pflik_dynare_loglik(f{3}, Mf, optionsf, oof, data);
    pflik_tcheck([f{1} ': -Inf in every period'], isequal(ll, -Inf(T, 1)));
    pflik_tcheck([f{1} ': Dynare''s reason'], ischar(info.solver) && ...
                 ~isempty(strfind(info.solver, f{4})) && info.solver_code ~= 0, info.solver);
    fprintf('%s: info.solver = %s (code %g)\n', f{1}, info.solver, info.solver_code);
    % A good draw after the failed one is solved again from the calibration.
    pflik_tcheck([f{1} ': a good draw after it'], ...
                 all(isfinite(pflik_dynare_loglik(struct('rho', 0.5), Mf, optionsf, oof, data))));
end

% --- refusals -----------------------------------------------------------------
[M, options, oo] = pflik_tdynare_run('rbc_crra');
refusals = {
  'an unknown parameter',    struct('rhoo', 1),    {},                      'pflik:dynare:unknownName', '''rhoo'''
  'a shock as a parameter',  {'ea', 1},            {},                      'pflik:dynare:unknownName', '''ea'''
  'a value of two numbers',  struct('rho', [1 2]), {},                      'pflik:dynare:badParams',   '''rho'''
  'a NaN value',             {'rho', NaN},         {},                      'pflik:dynare:badParams',   '''rho'''
  'a name not text',         {1, 2},               {},                      'pflik:dynare:badParams',   'name 1'
  'params of odd length',    {'rho'},              {},                      'pflik:dynare:badParams',   'cell array'
  'an unknown module option', {},                  {'threadz', 2},          'pflik:badOption',          'threadz'
  'a bad pack option',       {},                   {'n_particles', -1},     'pflik:pack:badValue',      'n_particles'
};
for i = 1:rows(refusals)
    r = refusals(i, :);
    pflik_texpect_error(['refused, ' r{1}], @() pflik_dynare_loglik(r{2}, M, options, oo, ...
                        data, r{3}{:}), r{4}, r{5});
end
pflik_tdone();

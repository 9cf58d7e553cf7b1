% pflik_pack_dynare maps Dynare's decision rules onto pflik_pack_pruned:
% on three models of different shapes (one shock with static variables at
% order 2; two shocks with a habit state at order 2; three shocks with a
% forward-looking variable at order 1), pflik_simulate_pruned of the
% packed model reproduces Dynare's pruned simult_ for every variable; the
% observed variables, their measurement errors and the options land where
% they should; and every refusal is a pflik:dynare: error naming the
% variable or field. Skipped when Dynare is not installed.
pflik_tdynare_start();
tol = 1e-10;                               % relative, on paths of 40 periods

models = {'rbc_crra', 2; 'habit_two_shocks', 2; 'linear_three_shocks', 1};
for i = 1:rows(models)
    [M, options, oo] = pflik_tdynare_run(models{i, 1});
    name = models{i, 1};
    pflik_tcheck([name ': solved at its order'], options.order == models{i, 2});
    [gap, m] = pflik_tdynare_gap(M, options, oo, 40, i);
    pflik_tcheck([name ': simulate_pruned = simult_'], gap <= tol, sprintf('gap %.3g', gap));
    fprintf('%s: order %d, relative gap to simult_ %.2g\n', name, options.order, gap);
    % The observed variables are those of varobs, in Dynare's decision-rule
    % order; their errors are the declared standard deviations.
    [~, declared] = ismember(options.varobs, M.endo_names);
    pflik_tcheck([name ': obs_idx in decision-rule order'], ...
                 isequal(reshape(oo.dr.order_var(m.obs_idx), [], 1), declared(:)));
    pflik_tcheck([name ': meas_sd from M_.H'], isequal(m.meas_sd(:), sqrt(diag(M.H))));
    if options.order == 2
        % The second-order terms matter: the same check with them removed fails.
        first = oo;
        first.dr.ghxx(:) = 0;
        first.dr.ghxu(:) = 0;
        first.dr.ghuu(:) = 0;
        first.dr.ghs2(:) = 0;
        pflik_tcheck([name ': second-order terms are visible'], ...
                     pflik_tdynare_gap(M, options, oo, 40, i, first) > 1e-6);
        % A wrong state block (one row off) fails it too, or is refused.
        shifted = M;
        shifted.nstatic = M.nstatic - 1;
        try
            seen = ~(pflik_tdynare_gap(shifted, options, oo, 40, i) <= tol);
        catch
            seen = true;
        end
        pflik_tcheck([name ': a shifted state block is seen'], seen);
    end
end

% --- options: observed, meas_sd, n_particles, seed, data ---------------------------
[M, options, oo] = pflik_tdynare_run('rbc_crra');
data = [ones(3, 1), 2 * ones(3, 1)];
[v, m] = pflik_pack_dynare(M, options, oo, data);
pflik_tcheck('defaults: 1000 particles, seed 1, the data', v(1) == 1 && v(2) == 1000 && ...
             isequal(m.observations, data));
[v, m] = pflik_pack_dynare(M, options, oo, [1; 2; 3], 'observed', {'c'}, 'meas_sd', 0.03, ...
                           'n_particles', 50, 'seed', 7);
pflik_tcheck('observed c, meas_sd, n_particles, seed', ...
             oo.dr.order_var(m.obs_idx) == find(strcmp(M.endo_names, 'c')) && ...
             m.meas_sd == 0.03 && v(1) == 7 && v(2) == 50 && isequal(m.observations, [1; 2; 3]));
pflik_tcheck('the packed vector is pflik_pack_pruned''s', pflik_tsame_bits(v, pflik_pack_pruned(m)));
first = options;
first.order = 1;
[~, m] = pflik_pack_dynare(M, first, oo, data);
pflik_tcheck('order 1: no second-order terms', ~any([m.g_xx(:); m.g_xu(:); m.g_uu(:); m.g_ss(:)]));

% --- refusals -----------------------------------------------------------------
% Each row: what is wrong, the identifier, a fragment of the message, and a
% function of (M_, options_, oo_, data) making the call.
call = @(varargin) @(M, o, r, d) pflik_pack_dynare(M, o, r, d, varargin{:});
set_field = @(s, f, x) setfield(s, f, x);
no_ghx = @(r) set_field(r, 'dr', rmfield(r.dr, 'ghx'));
no_ghxx = @(r) set_field(r, 'dr', rmfield(r.dr, 'ghxx'));
refusals = {
  'an unknown observed name',   'unknownName',      '''foo''', call('observed', {'y', 'foo'})
  'a shock observed',           'notEndogenous',    '''ea''',  call('observed', {'ea'}, 'meas_sd', 1)
  'a parameter observed',       'notEndogenous',    '''alpha''', call('observed', {'alpha'}, 'meas_sd', 1)
  'a name twice',               'badOption',        '''y''',   call('observed', {'y', 'y'})
  'observed not names',         'badOption',        'observed', call('observed', {1})
  'data of 3 columns',          'badData',          '2 columns', @(M, o, r, d) pflik_pack_dynare(M, o, r, [d, d(:, 1)])
  'data not numeric',           'badData',          '(y, k)',  @(M, o, r, d) pflik_pack_dynare(M, o, r, {d})
  'order 3',                    'badOrder',         'got 3',   @(M, o, r, d) pflik_pack_dynare(M, set_field(o, 'order', 3), r, d)
  'no state',                   'noState',          'M_.nspred', @(M, o, r, d) pflik_pack_dynare(set_field(M, 'nspred', 0), o, r, d)
  'not solved',                 'missingField',     'oo_.dr.ghx', @(M, o, r, d) pflik_pack_dynare(M, o, no_ghx(r), d)
  'no second order at order 2', 'missingField',     'oo_.dr.ghxx', @(M, o, r, d) pflik_pack_dynare(M, o, no_ghxx(r), d)
  'correlated errors',          'measurementError', 'correlated', @(M, o, r, d) pflik_pack_dynare(set_field(M, 'H', [1 0.5; 0.5 1] * 1e-4), o, r, d)
  'no errors declared',         'measurementError', '''y''',   @(M, o, r, d) pflik_pack_dynare(set_field(M, 'H', 0), o, r, d)
  'one error not declared',     'measurementError', '''k''',   @(M, o, r, d) pflik_pack_dynare(set_field(M, 'H', diag([1e-4 0])), o, r, d)
  'observed not in varobs',     'measurementError', '''c''',   call('observed', {'y', 'c'})
  'a zero meas_sd',             'measurementError', '''k''',   call('meas_sd', [0.1 0])
  'a NaN meas_sd',              'measurementError', '''y''',   call('meas_sd', [NaN 0.1])
  'meas_sd of 3',               'badOption',        '2 standard deviations', call('meas_sd', [1 1 1])
  'no varobs',                  'noObserved',       'varobs',  @(M, o, r, d) pflik_pack_dynare(M, set_field(o, 'varobs', {}), r, d)
  'an unknown option',          'badOption',        '''particles''', call('particles', 10)
  'an option without value',    'badOption',        '''seed''', call('n_particles', 10, 'seed')
  'M_ not a struct',            'badInput',         'M_',      @(M, o, r, d) pflik_pack_dynare(1, o, r, d)
};
for i = 1:rows(refusals)
    fn = refusals{i, 4};
    pflik_texpect_error(['refused, ' refusals{i, 1}], @() fn(M, options, oo, data), ...
                        ['pflik:dynare:' refusals{i, 2}], refusals{i, 3});
end
pflik_texpect_error('refused, three arguments', @() pflik_pack_dynare(M, options, oo), ...
                    'pflik:dynare:badInput', 'data');
pflik_tdone();

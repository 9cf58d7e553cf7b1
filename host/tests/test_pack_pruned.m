% pflik_pack_pruned maps a pruned second-order solution into the packed
% model exactly: with the same shocks, the packed model's own recursion
% (run here from the unpacked blocks) reproduces pflik_simulate_pruned over
% a table of shapes, and a table of wrong mappings (a missing 1/2, the
% transposed Kronecker order of g_xu, ...) fails that check. The stationary
% start solves the Lyapunov equation; the blocks of a small model are as
% written out by hand; without second-order terms the filter's
% log-likelihood agrees with a Kalman filter; every bad input is refused
% with an identifier and a message naming the field; the growth example
% runs in its quick mode.
tol = 1e-10;                               % relative, on paths of 40 periods

% --- the packed recursion against the direct simulation ---------------------------
% n_y, n_s, n_e, n_obs: one of each; more states than shocks and the
% reverse; every variable observed (observed states included); many series.
shapes = [3 1 1 1
          5 2 1 2
          6 3 2 3
          7 2 3 4
          4 2 2 4
          9 4 3 6];
for i = 1:rows(shapes)
    s = num2cell(shapes(i, :));
    m = pflik_tpruned_model(s{:}, 100 + i);
    v = pflik_pack_pruned(m);
    name = sprintf('n_y %d, n_s %d, n_e %d, n_obs %d', shapes(i, :));
    [gap, parts] = pflik_tpruned_gap(m, v, 40, i);
    pflik_tcheck([name ': packed path = simulate_pruned'], gap <= tol, ...
                 sprintf('obs %.2g, s^s %.2g, s^f %.2g, u %.2g', parts.obs, parts.ss, ...
                         parts.sf, parts.u));
    % The second-order terms matter on these paths: the same check against
    % the first-order solution alone fails by far.
    first = m;
    first.g_xx(:) = 0;
    first.g_xu(:) = 0;
    first.g_uu(:) = 0;
    first.g_ss(:) = 0;
    pflik_tcheck([name ': second-order terms are visible'], ...
                 pflik_tpruned_gap(first, v, 40, i) > 1e-3);

    % The start: init_chol * init_chol' = blkdiag(P, Sigma) with P the
    % stationary covariance, P = A P A' + B Sigma B'.
    p = pflik_tunpack(v);
    n_s = s{2};
    A = m.g_x(m.state_idx, :);
    B = m.g_u(m.state_idx, :);
    V = p.init_chol * p.init_chol';
    P = V(1:n_s, 1:n_s);
    lyap = P - A * P * A' - B * m.Sigma * B';
    pflik_tcheck([name ': stationary covariance'], ...
                 max(abs(lyap(:))) <= 1e-12 * max(abs(P(:))) && ...
                 max(max(abs(V(n_s + 1:end, n_s + 1:end) - m.Sigma))) <= 1e-14 * max(abs(m.Sigma(:))) && ...
                 all(all(V(1:n_s, n_s + 1:end) == 0)) && all(p.init_mean == 0), ...
                 sprintf('Lyapunov residual %.2g', max(abs(lyap(:)))));
    pflik_tcheck([name ': triangular factors'], isequal(p.init_chol, tril(p.init_chol)) && ...
                 isequal(p.shock_loading, tril(p.shock_loading)));
    % The arithmetic is fixed: the same inputs give the same bits, and so
    % do integer-valued indices of another class.
    w = m;
    w.state_idx = int32(m.state_idx);
    w.obs_idx = uint8(m.obs_idx);
    pflik_tcheck([name ': the same bits again'], pflik_tsame_bits(pflik_pack_pruned(w), v));
end

% --- wrong mappings fail the check ------------------------------------------------
% Each entry changes the packed vector (through its unpacked blocks) or the
% inputs the way a wrong mapping would; the check must then fail by far.
% The transposed Kronecker order of g_xu differs from ours only when there
% are at least two states and two shocks (n_s = 3, n_e = 2 and n_s = 2,
% n_e = 3 below).
transposed = @(n, k) reshape(reshape(1:n * k, n, k)', 1, []);   % (i-1)k+j <- (j-1)n+i
mutations = {
    'ff*2',      'missing 1/2 on g_xx'
    'qq*2',      'missing 1/2 on g_uu'
    'fq/2',      'a 1/2 on g_xu'
    'ss*2',      'missing 1/2 on g_ss'
    'ux',        'g_xu in the (u kron s) order'
    'ss-lag',    'g_x^o on s^f only, not on s^s'
    'sigma',     'shocks loaded by Sigma, not by chol(Sigma)'
    'gxs-t',     'g_x^s transposed'
};
for shape = [3, 4]
    s = num2cell(shapes(shape, :));
    m = pflik_tpruned_model(s{:}, 100 + shape);
    v = pflik_pack_pruned(m);
    p = pflik_tunpack(v);
    for k = 1:rows(mutations)
        wrong = pflik_tpruned_mutate(mutations{k, 1}, m, p);
        gap = pflik_tpruned_gap(m, wrong, 40, shape);
        pflik_tcheck(sprintf('n_s %d, n_e %d, %s: fails the check', s{2}, s{3}, mutations{k, 2}), ...
                     gap > 1e-4, sprintf('gap %.2g', gap));
    end
    % What the help says changes nothing: g_xx in the transposed order (the
    % product s_i s_j is symmetric, even for an asymmetric g_xx), and a
    % (u kron s) layout converted by the help's two lines.
    w = m;
    w.g_xx = m.g_xx(:, transposed(s{2}, s{2}));
    pflik_tcheck(sprintf('n_s %d: g_xx asymmetric', s{2}), ~isequal(w.g_xx, m.g_xx));
    gap = pflik_tpruned_gap(m, pflik_pack_pruned(w), 40, shape);
    pflik_tcheck(sprintf('n_s %d: g_xx in the transposed order, the same model', s{2}), ...
                 gap <= tol, sprintf('gap %.2g', gap));
    n_s = s{2};
    n_e = s{3};
    g_ux = m.g_xu(:, transposed(n_e, n_s));          % the solver's layout: u_j s_i at (j-1)n_s+i
    [j, i] = ndgrid(1:n_e, 1:n_s);
    w = m;
    w.g_xu = g_ux(:, (j(:) - 1) * n_s + i(:));
    pflik_tcheck(sprintf('n_s %d, n_e %d: g_ux converted as the help says', n_s, n_e), ...
                 isequal(w.g_xu, m.g_xu));
end

% --- the blocks of a small model, by hand -----------------------------------------
% n_y = 2, one state (variable 1), one shock, variable 2 observed.
% z = (s^s, m, s^f, u); P = 1 * 4 * 1 / (1 - 0.5^2) = 16/3.
m = struct('g_x', [0.5; 2], 'g_u', [1; 3], 'g_xx', [0.2; 4], 'g_xu', [0.6; 5], ...
           'g_uu', [0.8; 6], 'g_ss', [0.1; 7], 'ybar', [10; 20], 'state_idx', 1, ...
           'obs_idx', 2, 'Sigma', 4, 'meas_sd', 0.3, 'observations', [1; 2; 3], ...
           'seed', -3, 'n_particles', 50);
p = pflik_tunpack(pflik_pack_pruned(m));
hand = struct('trans_const', [0; 0], 'trans_matrix', [0.5 1; 0 0], ...
              'shock_loading', [0 0; 0 2], 'obs_const', 0, 'obs_loading', [0 1 0 0], ...
              'obs_noise_scale', 0.3, 'quad_const', [0.05; 23.5], ...
              'quad_linear', [0.5 0 0 0; 2 0 2 3], ...
              'quad_hessian', [zeros(2, 8); 0 0 0.1 0.6 0 0 2 5; 0 0 0 0.4 0 0 0 3], ...
              'observations', [1; 2; 3], 'init_mean', [0; 0]);
blocks = fieldnames(hand);
for b = 1:numel(blocks)
    pflik_tcheck(['small model: ' blocks{b}], isequal(p.(blocks{b}), hand.(blocks{b})), ...
                 mat2str(p.(blocks{b})));
end
pflik_tcheck('small model: header', isequal([p.seed, p.n_particles, p.n_states, p.n_quad, ...
                                             p.n_obs, p.n_periods], [-3, 50, 2, 2, 1, 3]));
pflik_tcheck('small model: init_chol', abs(p.init_chol(1, 1) - sqrt(16 / 3)) <= 4 * eps && ...
             isequal(p.init_chol(:, 2), [0; 2]) && p.init_chol(2, 1) == 0, mat2str(p.init_chol, 17));

% --- the filter runs on the packed vector -----------------------------------------
m = pflik_tpruned_model(5, 2, 2, 3, 7);
L = chol(m.Sigma, 'lower');
randn('state', 8); %#ok<RAND>
m.observations = pflik_simulate_pruned(m, randn(30, 2) * L', randn(30, 3) .* m.meas_sd);
m.n_particles = 400;
[ll, info] = pflik(pflik_pack_pruned(m));
pflik_tcheck('filter: one finite value per period', isequal(size(ll), [30, 1]) && ...
             all(isfinite(ll)), mat2str(ll', 4));
pflik_tcheck('filter: info has the columns s^s, m, s^f, u', size(info.mean, 2) == 2 + 3 + 2 + 2);
% The filtered model part of the observables tracks the data within a few
% measurement errors.
miss = abs(info.mean(:, 3:5) - m.observations) ./ m.meas_sd;
pflik_tcheck('filter: filtered m_t near y_t', median(miss(:)) < 2, mat2str(median(miss), 3));

% --- no second-order terms: the Kalman filter -------------------------------------
% The first-order model is linear Gaussian: its exact log-likelihood comes
% from a Kalman filter on (s_{t-1}; u_t), written here from the decision
% rules, with the stationary start solved as a linear system. The filter's
% summed log-likelihood over K seeds has a mean within 4 standard errors
% (sd / sqrt(K), the sd estimated from the same K values) plus the
% downward bias of a log of an unbiased estimate, about sd^2 / 2. Nothing
% is dropped: without second-order terms the start is exact.
m = pflik_tpruned_model(5, 2, 2, 3, 21);
m.g_xx(:) = 0;
m.g_xu(:) = 0;
m.g_uu(:) = 0;
m.g_ss(:) = 0;
n_periods = 60;
n_s = 2;
L = chol(m.Sigma, 'lower');
randn('state', 22); %#ok<RAND>
m.observations = pflik_simulate_pruned(m, randn(n_periods, 2) * L', ...
                                       randn(n_periods, 3) .* m.meas_sd);
kalman = @(m) pflik_tkalman_first_order(m);
kf = kalman(m);
m.n_particles = 20000;
K = 10;
values = zeros(K, 1);
for k = 1:K
    m.seed = 1000 + k;
    values(k) = sum(pflik(pflik_pack_pruned(m)));
end
sd = std(values);
bound = 4 * sd / sqrt(K) + sd ^ 2 / 2;
fprintf('Kalman %.4f; filter mean %.4f over %d seeds, sd %.4f, tolerance %.4f\n', kf, ...
        mean(values), K, sd, bound);
pflik_tcheck('kalman: seeds differ (sd estimated)', sd > 0 && numel(unique(values)) == K);
pflik_tcheck('kalman: summed log-likelihood within Monte Carlo error', ...
             abs(mean(values) - kf) <= bound, ...
             sprintf('difference %.4f, tolerance %.4f', mean(values) - kf, bound));
% The tolerance is far below what a wrong model would give: shocks 10 %
% larger, or g_u^o of the wrong shock order.
w = m;
w.Sigma = 1.21 * m.Sigma;
pflik_tcheck('kalman: tolerance below the gap to shocks 10 % larger', ...
             abs(kalman(w) - kf) > 3 * bound, sprintf('%.3f', kalman(w) - kf));
w = m;
w.g_u = m.g_u(:, [2, 1]);
pflik_tcheck('kalman: tolerance below the gap to swapped shocks', ...
             abs(kalman(w) - kf) > 3 * bound, sprintf('%.3f', kalman(w) - kf));

% --- errors -----------------------------------------------------------------------
m = pflik_tpruned_model(5, 2, 2, 3, 31);
m.observations = zeros(4, 3);
fields = {'g_x', 'g_u', 'g_xx', 'g_xu', 'g_uu', 'g_ss', 'ybar', 'state_idx', 'obs_idx', ...
          'Sigma', 'meas_sd', 'observations', 'seed', 'n_particles'};
for i = 1:numel(fields)
    pflik_texpect_error(['missing ' fields{i}], @() pflik_pack_pruned(rmfield(m, fields{i})), ...
                        'pflik:pack:missingField', fields{i});
end
pflik_texpect_error('not a struct', @() pflik_pack_pruned(1), 'pflik:pack:badInput', 'struct');
pflik_texpect_error('struct array', @() pflik_pack_pruned([m, m]), 'pflik:pack:badInput', 'struct');
pflik_texpect_error('no argument', @() pflik_pack_pruned(), 'pflik:pack:badInput', 'struct');

% The table of cases both suites read: every valid edge shape packs to its
% header and length, every fault is refused with its identifier and its
% message, word for word.
table = pflik_tpruned_cases();
for i = 1:numel(table.valid)
    c = table.valid{i};
    v = [];
    try
        v = pflik_pack_pruned(pflik_tpruned_case(table, c));
    catch err
        pflik_tcheck(['valid: ' c.name], false, [err.identifier ': ' err.message]);
        continue;
    end
    pflik_tcheck(['valid: ' c.name ': header and length'], ...
                 isequal(v(3:6), c.header(:)) && numel(v) == c.length, ...
                 sprintf('header %s, %d elements', mat2str(v(3:6)'), numel(v)));
end
for i = 1:numel(table.faults)
    c = table.faults{i};
    pflik_tpruned_refused(['fault: ' c.name], @() pflik_pack_pruned(pflik_tpruned_case(table, c)), c);
end
pflik_tcheck('the table has cases', numel(table.valid) >= 10 && numel(table.faults) >= 40 && ...
             numel(table.simulate_valid) >= 3 && numel(table.simulate_faults) >= 10);
% The simulation checks its arguments as the packer does.
for i = 1:numel(table.simulate_valid)
    c = table.simulate_valid{i};
    [w, args] = pflik_tpruned_case(table, c);
    try
        y = pflik_simulate_pruned(w, args{:});
        pflik_tcheck(['simulate: ' c.name], isequal(size(y), [c.periods, numel(w.obs_idx)]) && ...
                     all(isfinite(y(:))), mat2str(size(y)));
    catch err
        pflik_tcheck(['simulate: ' c.name], false, [err.identifier ': ' err.message]);
    end
end
for i = 1:numel(table.simulate_faults)
    c = table.simulate_faults{i};
    [w, args] = pflik_tpruned_case(table, c);
    pflik_tpruned_refused(['simulate fault: ' c.name], @() pflik_simulate_pruned(w, args{:}), c);
end
% No stationary distribution: eigenvalues of modulus 1 and above, real and
% complex; one just inside is accepted.
A = m.g_x(m.state_idx, :);
[Q, ~] = qr(randn(2));
radii = {[1, 0.5], '1', true; [1.2, -0.3], '1.2', true; [0.999, 0.2], '', false};
for i = 1:rows(radii)
    w = m;
    w.g_x(m.state_idx, :) = Q * diag(radii{i, 1}) * Q';
    name = sprintf('spectral radius %g', max(abs(radii{i, 1})));
    if radii{i, 3}
        pflik_texpect_error(name, @() pflik_pack_pruned(w), 'pflik:pack:notStationary', ...
                            ['g_x(state_idx, :) has spectral radius ' radii{i, 2}]);
    else
        pflik_tcheck([name ' accepted'], numel(pflik_pack_pruned(w)) > 6);
    end
end
w = m;
w.g_x(m.state_idx, :) = [0 1.01; -1.01 0];                 % rotation: |eig| = 1.01
pflik_texpect_error('complex eigenvalues of modulus 1.01', @() pflik_pack_pruned(w), ...
                    'pflik:pack:notStationary', 'spectral radius 1.01');
% Integer classes and row or column vectors give the same vector.
w = m;
w.g_ss = m.g_ss';
w.ybar = m.ybar';
w.meas_sd = m.meas_sd';
w.obs_idx = m.obs_idx';
w.n_particles = uint16(100);
pflik_tcheck('row and column vectors, integer classes', ...
             isequal(pflik_pack_pruned(w), pflik_pack_pruned(m)));
% simulate_pruned: what only Octave has (the table holds the rest).
pflik_texpect_error('simulate: missing g_uu', ...
                    @() pflik_simulate_pruned(rmfield(m, 'g_uu'), zeros(4, 2), zeros(4, 3)), ...
                    'pflik:pack:missingField', 'g_uu');
pflik_texpect_error('simulate: not a struct', @() pflik_simulate_pruned(1, 0, 0), ...
                    'pflik:pack:badInput', 'pflik_simulate_pruned expects');
pflik_texpect_error('simulate: two arguments', @() pflik_simulate_pruned(m, zeros(4, 2)), ...
                    'pflik:pack:badInput', 'pflik_simulate_pruned expects');
randn('state', 41); %#ok<RAND>
u = randn(6, 2);
e = randn(6, 3);
[y, sf, ss] = pflik_simulate_pruned(m, u, e);
[y0, sf0, ss0] = pflik_simulate_pruned(m, u, e, [], []);
pflik_tcheck('simulate: empty sf0 and ss0 are the zero start', ...
             isequal(y0, y) && isequal(sf0, sf) && isequal(ss0, ss));
w = m;
w.g_x = single(m.g_x);
w.state_idx = int8(m.state_idx);
pflik_tcheck('simulate: other numeric classes as their doubles', ...
             isequal(pflik_simulate_pruned(w, u, e), pflik_simulate_pruned(setfield(m, 'g_x', ...
                     double(single(m.g_x))), u, e)));

% Positive semidefinite Sigma: a shock of variance 0 gets a zero column of
% the loading, and the factor L in the shock loading and the start gives
% L L' = Sigma.
for S = {diag([0.04, 0]), diag([0, 0.09]), [1 1; 1 1], 1e-14 * eye(2), zeros(2)}
    w = m;
    w.Sigma = S{1};
    p = pflik_tunpack(pflik_pack_pruned(w));
    L = p.shock_loading(3:4, 3:4);
    name = sprintf('semidefinite Sigma %s', mat2str(S{1}));
    pflik_tcheck([name ': L L'' = Sigma'], isequal(L, tril(L)) && ...
                 max(max(abs(L * L' - S{1}))) <= 4 * eps * max(abs(S{1}(:))) && ...
                 isequal(p.init_chol(3:4, 3:4), L), mat2str(L, 17));
    pflik_tcheck([name ': zero columns for zero variances'], ...
                 ~any(any(L(:, diag(S{1}) == 0))));
end

% --- the help text ----------------------------------------------------------------
% Its error table lists exactly the identifiers the code raises, and its
% example runs as written.
text = evalc('help pflik_pack_pruned');
code = fileread(which('pflik_pack_pruned'));
helpers = dir(fullfile(fileparts(which('pflik_pack_pruned')), 'private', 'pruned_*.m'));
for k = 1:numel(helpers)
    code = [code, fileread(fullfile(helpers(k).folder, helpers(k).name))]; %#ok<AGROW>
end
code = regexprep(code, '(?m)^[ \t]*%[^\n]*', '');   % the code without its comment lines
% and the compiled packer's checks (private/pruned_pack), without theirs
for name = {'pruned.cpp', 'pruned_fields.cpp'}
    compiled = fileread(fullfile(getenv('PFLIK_SOURCE_DIR'), 'src', 'api', name{1}));
    code = [code, regexprep(compiled, '(?m)^[ \t]*//[^\n]*', '')]; %#ok<AGROW>
end
raised = regexp(code, '[''"](pflik:pack:[A-Za-z]+)[''"]', 'tokens');
raised = unique(cellfun(@(t) t{1}, raised, 'UniformOutput', false));
errors = regexp(text, '(?s)Errors \(.*?Example', 'match', 'once');
listed = regexp(errors, '(?m)^\s+(pflik:pack:[A-Za-z]+)\s', 'tokens');
listed = unique(cellfun(@(t) t{1}, listed, 'UniformOutput', false));
pflik_tcheck('help: the error table lists the identifiers raised', ...
             numel(raised) == 6 && isequal(raised, listed), ...
             sprintf('raised %s; listed %s', strjoin(raised, ' '), strjoin(listed, ' ')));
example = regexp(text, '(?s)Example \([^\n]*\n(.*?)\n\s*\n', 'tokens', 'once');
pflik_tcheck('help: an example', ~isempty(example));
if ~isempty(example)
    lines = regexprep(strsplit(example{1}, sprintf('\n')), '^\s*%?', '');
    total = NaN;
    try
        eval(strjoin(lines, sprintf('\n')));
    catch err
        pflik_tcheck('help: the example runs', false, err.message);
    end
    pflik_tcheck('help: the example gives a finite log-likelihood', isfinite(total), ...
                 strjoin(lines, sprintf('\n')));
end

% --- the growth example, quick mode -----------------------------------------------
pflik_tgrowth_example();

pflik_tdone();

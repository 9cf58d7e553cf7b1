% The second output of [ll, info] = pflik(v): ll has the same bits as
% without info and for every thread count, and so has info; its fields and
% sizes; ess within [1, N], exactly N when all weights are equal and 1 when
% one particle holds them all, NaN where ll is NaN; mean and std against an
% exact Kalman filter on a linear Gaussian model, against a deterministic
% path, and against identities that fix the column order (quadratic block
% first); khat NaN where ll is, the constant-tail value for equal weights;
% the same values as pflik-cli --diagnostics.
[models, names] = pflik_tmodels();
same_info = @(a, b) pflik_tsame_bits(a.ess, b.ess) && pflik_tsame_bits(a.mean, b.mean) && ...
                    pflik_tsame_bits(a.std, b.std) && pflik_tsame_bits(a.khat, b.khat) && ...
                    isequal(a.n_particles, b.n_particles);
ulps = 4 * eps;
% ess = 1 / sum_j w_j^2 sums N rounded terms: up to about N ulps off.
sum_ulps = @(n) max(4, n) * eps;

% --- bits, fields and sizes, over the model table --------------------------------
% A larger model too, so that the work of a period is shared by threads.
big = models{3};
big.n_particles = 5000;
models{end + 1} = big;
names{end + 1} = 'quadratic 3+2, 5000 particles';
for i = 1:numel(models)
    name = names{i};
    v = pflik_pack(models{i});
    n_particles = v(2);
    n_periods = v(6);
    n_vars = v(3) + v(4);
    alone = pflik(v);
    [ll, info] = pflik(v);
    pflik_tcheck([name ': ll the same bits with info'], pflik_tsame_bits(ll, alone));
    for threads = [1, 2, 4, 0]
        [ll_t, info_t] = pflik(v, 'threads', threads);
        pflik_tcheck(sprintf('%s: threads %d, ll the same bits', name, threads), ...
                     pflik_tsame_bits(ll_t, alone));
        pflik_tcheck(sprintf('%s: threads %d, info the same bits', name, threads), ...
                     same_info(info_t, info));
        pflik_tcheck(sprintf('%s: threads %d without info, ll the same bits', name, threads), ...
                     pflik_tsame_bits(pflik(v, 'threads', threads), alone));
    end

    pflik_tcheck([name ': info is a scalar struct'], isstruct(info) && isscalar(info));
    pflik_tcheck([name ': field names'], isequal(sort(fieldnames(info)), ...
                                                 sort({'ess'; 'mean'; 'std'; 'khat'; 'n_particles'})), ...
                 strjoin(fieldnames(info)', ', '));
    sizes = {'ess', [n_periods, 1]; 'mean', [n_periods, n_vars]; 'std', [n_periods, n_vars]; ...
             'khat', [n_periods, 1]; 'n_particles', [1, 1]};
    for f = 1:rows(sizes)
        x = info.(sizes{f, 1});
        pflik_tcheck(sprintf('%s: %s is a real double of %d x %d', name, sizes{f, 1}, sizes{f, 2}), ...
                     isa(x, 'double') && isreal(x) && isequal(size(x), sizes{f, 2}), ...
                     sprintf('%s, %d x %d', class(x), size(x)));
    end
    pflik_tcheck([name ': n_particles'], isequal(info.n_particles, n_particles));

    finite = isfinite(ll);
    pflik_tcheck([name ': ess NaN exactly where ll is NaN'], isequal(isnan(info.ess), isnan(ll)));
    pflik_tcheck([name ': khat NaN where ll is NaN'], all(isnan(info.khat(~finite))));
    pflik_tcheck([name ': khat NaN exactly below 21 particles, else where ll is NaN'], ...
                 isequal(isnan(info.khat), isnan(ll) | n_particles < 21));
    pflik_tcheck([name ': ess within [1, N]'], all(info.ess(finite) >= 1 - sum_ulps(n_particles)) && ...
                 all(info.ess(finite) <= n_particles * (1 + sum_ulps(n_particles))), ...
                 mat2str(info.ess', 6));
    pflik_tcheck([name ': std >= 0 and finite where ll is'], ...
                 all(all(isfinite(info.mean(finite, :)) & info.std(finite, :) >= 0)));
end

% No periods: empty rows of the right widths; n_particles may then be 0.
m = models{2};
m.observations = zeros(0, 2);
m.n_particles = 0;
[ll, info] = pflik(pflik_pack(m));
pflik_tcheck('no periods, no particles: empty rows', isequal(size(ll), [0, 1]) && ...
             isequal(size(info.ess), [0, 1]) && isequal(size(info.mean), [0, 3]) && ...
             isequal(size(info.std), [0, 3]) && isequal(size(info.khat), [0, 1]) && ...
             isequal(info.n_particles, 0));
% n_particles is the truncated header value.
v = pflik_pack(models{1});
v(2) = v(2) + 0.9;
[~, info] = pflik(v);
pflik_tcheck('n_particles 64.9 reported as 64', isequal(info.n_particles, 64));

% --- equal weights: ess = N -------------------------------------------------------
% Without series every weight is equal; so it is when the observations do
% not depend on the particle (obs_loading = 0), and ll is then the normal
% log density of y_t at obs_const. For N a power of two 1 / (N (1/N)^2) is
% exact; otherwise up to N ulps.
for n = [1, 2, 64, 1024, 1000]
    m = models{6};                  % one state, no series, 4 periods
    m.n_particles = n;
    [~, info] = pflik(pflik_pack(m));
    pflik_tcheck(sprintf('no series, N = %d: ess = N', n), ...
                 all(abs(info.ess - n) <= (n ~= 2 ^ round(log2(n))) * sum_ulps(n) * n), ...
                 mat2str(info.ess', 17));
    m = models{2};                  % 2 states, 1 quadratic value, 2 series
    m.n_particles = n;
    m.obs_loading(:) = 0;
    [ll, info] = pflik(pflik_pack(m));
    pflik_tcheck(sprintf('obs_loading = 0, N = %d: ess = N', n), ...
                 all(abs(info.ess - n) <= (n ~= 2 ^ round(log2(n))) * sum_ulps(n) * n), ...
                 mat2str(info.ess', 17));
    sd = diag(m.obs_noise_scale)';
    r = (m.observations - m.obs_const') ./ sd;
    density = -log(2 * pi) - sum(log(sd)) - 0.5 * sum(r .^ 2, 2);
    pflik_tcheck(sprintf('obs_loading = 0, N = %d: ll is the density at obs_const', n), ...
                 max(abs(ll - density)) <= 1e-12 * max(abs(density)));
    % khat of a constant tail of M = ceil(min(N/5, 3 sqrt(N))), written out:
    % theta_j x = u_j = 1 + (1 - s_j) / 3 and log1p(-theta_j x) = log((s_j - 1) / 3).
    M = ceil(min(n / 5, 3 * sqrt(n)));
    g = 30 + floor(sqrt(M));
    s = sqrt(g ./ ((1:g) - 0.5));
    u = 1 + (1 - s) / 3;
    lk = log((s - 1) / 3);
    l = M * (log(-u ./ lk) - lk - 1);
    w = exp(l - max(l));
    flat = (M * log(1 - sum(u .* w) / sum(w)) + 5) / (M + 10);
    if n < 21
        flat = NaN;
    end
    pflik_tcheck(sprintf('obs_loading = 0, N = %d: khat of a constant tail', n), ...
                 all(abs(info.khat - flat) <= 1e-12) || (isnan(flat) && all(isnan(info.khat))), ...
                 mat2str(info.khat', 17));
end

% --- one particle holds the weight: ess = 1 ---------------------------------------
% N = 1 (with non-finite data in between), and 64 particles spread by
% init_chol = 1 against an observation error of 1e-6: the relative weight
% of any particle but the nearest is below exp(-1e6), zero in doubles.
m = models{4};                      % one particle, NaN, Inf and -Inf observations
[ll, info] = pflik(pflik_pack(m));
ok = isfinite(ll);
pflik_tcheck('N = 1: ess = 1 and std = 0 where ll is finite', ...
             all(info.ess(ok) == 1) && all(all(info.std(ok, :) == 0)) && sum(ok) >= 20);
m = struct('seed', 7, 'n_particles', 64, 'trans_const', 0, 'trans_matrix', 0.5, ...
           'shock_loading', 1, 'obs_const', 0, 'obs_loading', 1, 'obs_noise_scale', 1e-6, ...
           'quad_const', zeros(0, 1), 'quad_linear', zeros(0, 1), 'quad_hessian', zeros(1, 0), ...
           'observations', [0.3; -0.2; 0.5], 'init_mean', 0, 'init_chol', 1);
[ll, info] = pflik(pflik_pack(m));
pflik_tcheck('one dominant particle: ll finite', all(isfinite(ll)), mat2str(ll'));
pflik_tcheck('one dominant particle: ess = 1', all(abs(info.ess - 1) <= ulps), ...
             mat2str(info.ess' - 1));
pflik_tcheck('one dominant particle: std = 0', all(info.std == 0), mat2str(info.std'));
% Copies of one particle all the way: the mean is that particle, which the
% observation pins to within the spacing of 64 draws.
pflik_tcheck('one dominant particle: mean near y', ...
             all(abs(info.mean - m.observations) < 0.2), mat2str(info.mean'));

% --- a NaN observation --------------------------------------------------------------
% The period with NaN has NaN ess (and NaN mean and std); the periods
% before it are unchanged to the bit, the next one is a valid period again.
m = models{2};                      % 200 particles, 30 periods
[ll_clean, info_clean] = pflik(pflik_pack(m));
for entry = [7, 1; 12, 2; 1, 1]'
    t = entry(1);
    w = m;
    w.observations(t, entry(2)) = NaN;
    [ll, info] = pflik(pflik_pack(w));
    name = sprintf('NaN at period %d, series %d', t, entry(2));
    pflik_tcheck([name ': ll and ess NaN'], isnan(ll(t)) && isnan(info.ess(t)));
    pflik_tcheck([name ': mean and std NaN'], all(isnan(info.mean(t, :))) && ...
                 all(isnan(info.std(t, :))));
    before = 1:t - 1;
    pflik_tcheck([name ': earlier periods unchanged'], ...
                 pflik_tsame_bits(info.ess(before), info_clean.ess(before)) && ...
                 pflik_tsame_bits(info.mean(before, :), info_clean.mean(before, :)) && ...
                 pflik_tsame_bits(info.std(before, :), info_clean.std(before, :)));
    after = t + 1:numel(ll);
    pflik_tcheck([name ': later periods valid'], all(isfinite(ll(after))) && ...
                 all(info.ess(after) >= 1 - ulps & ...
                     info.ess(after) <= w.n_particles * (1 + sum_ulps(w.n_particles))));
end

% --- an exact Kalman filter ---------------------------------------------------------
% Linear Gaussian model (no quadratic block): the filtered mean and
% standard deviation of x_t given y_1..y_t, and the log-likelihood of each
% period, are exact from the Kalman filter below.
%
% Tolerance: a weighted mean over particles with effective sample size ESS
% has a standard error of about std / sqrt(ESS), a weighted standard
% deviation of about std / sqrt(2 ESS) (normal draws), and ll(t), the log
% of a mean of weights, of about 1 / sqrt(ESS). The resampling of earlier
% periods adds to these; over 200 seeds of this model the errors divided
% by these standard errors had a standard deviation of 0.75 to 0.92 and
% never exceeded 5.1 in 10,000 values. Six standard errors leave room for
% the 75 comparisons here; the checks below show that the tolerance is far
% below the gap to the predicted (not filtered) mean and to a variance in
% place of the standard deviation, so either mistake would fail.
m = struct();
m.seed = 1;
m.n_particles = 4096;
m.trans_const = [0.1; -0.05];
m.trans_matrix = [0.7 0.2; -0.1 0.5];
m.shock_loading = [0.4 0; 0.15 0.3];
m.obs_const = [0.2; 0];
m.obs_loading = [1 0.5; 0 1];
m.obs_noise_scale = diag([0.3, 0.25]);
m.quad_const = zeros(0, 1);
m.quad_linear = zeros(0, 2);
m.quad_hessian = zeros(2, 0);
m.init_mean = [0.5; -0.3];
m.init_chol = [0.6 0; 0.2 0.5];
n_periods = 25;
randn('state', 4); %#ok<RAND>
x = m.init_mean + m.init_chol * randn(2, 1);
y = zeros(n_periods, 2);
for t = 1:n_periods
    x = m.trans_const + m.trans_matrix * x + m.shock_loading * randn(2, 1);
    y(t, :) = (m.obs_const + m.obs_loading * x + diag(m.obs_noise_scale) .* randn(2, 1))';
end
m.observations = y;

mu = m.init_mean;
P = m.init_chol * m.init_chol';
R = diag(diag(m.obs_noise_scale) .^ 2);
Z = m.obs_loading;
kf_mean = zeros(n_periods, 2);
kf_std = zeros(n_periods, 2);
kf_pred = zeros(n_periods, 2);
kf_ll = zeros(n_periods, 1);
for t = 1:n_periods
    mu = m.trans_const + m.trans_matrix * mu;                      % predict
    P = m.trans_matrix * P * m.trans_matrix' + m.shock_loading * m.shock_loading';
    kf_pred(t, :) = mu';
    e = y(t, :)' - m.obs_const - Z * mu;                            % update
    F = Z * P * Z' + R;
    kf_ll(t) = -log(2 * pi) - 0.5 * log(det(F)) - 0.5 * e' * (F \ e);
    K = P * Z' / F;
    mu = mu + K * e;
    P = P - K * Z * P;
    P = (P + P') / 2;
    kf_mean(t, :) = mu';
    kf_std(t, :) = sqrt(diag(P))';
end

[ll, info] = pflik(pflik_pack(m));
ess = repmat(info.ess, 1, 2);
tol_mean = 6 * kf_std ./ sqrt(ess);
tol_std = 6 * kf_std ./ sqrt(2 * ess);
tol_ll = 6 ./ sqrt(info.ess);
worst = @(err, tol) sprintf('largest error / tolerance %.2f', max(abs(err(:)) ./ tol(:)));
pflik_tcheck('kalman: ess well above 1 (tolerances meaningful)', min(info.ess) > 50, ...
             mat2str(info.ess', 4));
pflik_tcheck('kalman: filtered means', all(abs(info.mean(:) - kf_mean(:)) <= tol_mean(:)), ...
             worst(info.mean - kf_mean, tol_mean));
pflik_tcheck('kalman: filtered standard deviations', ...
             all(abs(info.std(:) - kf_std(:)) <= tol_std(:)), ...
             worst(info.std - kf_std, tol_std));
pflik_tcheck('kalman: log-likelihood of each period', all(abs(ll - kf_ll) <= tol_ll), ...
             worst(ll - kf_ll, tol_ll));
pflik_tcheck('kalman: tolerance below the gap to the predicted mean', ...
             median(abs(kf_mean(:) - kf_pred(:)) ./ tol_mean(:)) > 3);
pflik_tcheck('kalman: tolerance below the gap to the variance', ...
             all(abs(kf_std(:) - kf_std(:) .^ 2) > tol_std(:)));

% --- a deterministic path -----------------------------------------------------------
% With shock_loading = 0 and init_chol = 0 every particle follows the same
% path: all weights equal (ess = N), std = 0 and mean(t, :) = (c_t; x_t)'
% computed here from the model's equations, the quadratic value first.
m = models{2};
m.shock_loading = zeros(2);
m.init_chol = zeros(2);
m.n_particles = 7;
[~, info] = pflik(pflik_pack(m));
x = m.init_mean;
c = m.quad_const + m.quad_linear * [0; x] + [0; x]' * m.quad_hessian * [0; x];
expected = zeros(size(m.observations, 1), 3);
for t = 1:size(m.observations, 1)
    x = m.trans_const + m.trans_matrix * x;
    z = [c; x];
    c = m.quad_const + m.quad_linear * z + z' * m.quad_hessian * z;
    expected(t, :) = [c; x]';
end
pflik_tcheck('deterministic path: ess = N', all(abs(info.ess - 7) <= 7 * sum_ulps(7)), ...
             mat2str(info.ess' - 7));
pflik_tcheck('deterministic path: std = 0', all(info.std(:) <= 1e-14), mat2str(max(info.std)));
pflik_tcheck('deterministic path: mean = (c_t, x_t)', ...
             max(abs(info.mean(:) - expected(:))) <= 1e-12, ...
             sprintf('largest difference %g', max(abs(info.mean(:) - expected(:)))));

% --- the quadratic block's columns come first -----------------------------------------
% c_t = x_t^2 (quad_hessian acts on z = (c_{t-1}; x_t)): the weighted
% moments satisfy mean_c = mean_x^2 + std_x^2 in every period, whatever the
% weights; columns in the other order, unweighted moments or an n - 1
% divisor would break it.
m = struct('seed', 3, 'n_particles', 500, 'trans_const', 0.2, 'trans_matrix', 0.6, ...
           'shock_loading', 0.8, 'obs_const', 0, 'obs_loading', [0.5, 1], ...
           'obs_noise_scale', 0.4, 'quad_const', 0, 'quad_linear', [0, 0], ...
           'quad_hessian', [0, 0; 0, 1], 'observations', sin((1:12)'), ...
           'init_mean', 0.1, 'init_chol', 0.7);
[~, info] = pflik(pflik_pack(m));
identity = info.mean(:, 2) .^ 2 + info.std(:, 2) .^ 2;
pflik_tcheck('c = x^2: mean of c = mean(x)^2 + std(x)^2', ...
             max(abs(info.mean(:, 1) - identity) ./ identity) <= 1e-12, ...
             mat2str([info.mean(:, 1), identity], 6));
pflik_tcheck('c = x^2: weights uneven (ess < N)', all(info.ess < 0.95 * 500));
% Two constant quadratic values ahead of three moving states.
m = models{3};                      % 3 states, 2 quadratic values
m.quad_const = [3; -5];
m.quad_linear(:) = 0;
m.quad_hessian(:) = 0;
[~, info] = pflik(pflik_pack(m));
pflik_tcheck('constant quadratic block: mean columns 1 and 2', ...
             max(max(abs(info.mean(:, 1:2) - [3, -5]))) <= 1e-13);
pflik_tcheck('constant quadratic block: std columns 1 and 2 zero', ...
             max(max(info.std(:, 1:2))) <= 1e-13);
pflik_tcheck('constant quadratic block: states in columns 3 to 5', ...
             all(all(info.std(:, 3:5) > 1e-3)));

% --- pflik-cli --diagnostics prints the same values -----------------------------------
cli = getenv('PFLIK_CLI');
if isempty(cli)
    pflik_tcheck('PFLIK_CLI is set', false);
else
    [models, names] = pflik_tmodels();
    for i = 1:4
        v = pflik_pack(models{i});
        n_quad = v(4);
        n_states = v(3);
        [ll, info] = pflik(v);
        [~, status, text] = pflik_tcli(v, '--diagnostics');
        lines = strsplit(strtrim(text), sprintf('\n'));
        heading = {'period', 'loglik', 'ess', 'khat'};
        for k = 1:n_quad
            heading = [heading, {sprintf('mean_c%d', k), sprintf('std_c%d', k)}]; %#ok<AGROW>
        end
        for k = 1:n_states
            heading = [heading, {sprintf('mean_x%d', k), sprintf('std_x%d', k)}]; %#ok<AGROW>
        end
        pflik_tcheck([names{i} ': cli header'], status == 0 && ...
                     strcmp(strtrim(lines{1}), strjoin(heading, ' ')), text);
        table = cell2mat(cellfun(@(s) str2double(strsplit(strtrim(s), ' ')), lines(2:end)', ...
                                 'UniformOutput', false));
        both = zeros(v(6), 2 * (n_quad + n_states));     % mean and std of each row, side by side
        both(:, 1:2:end) = info.mean;
        both(:, 2:2:end) = info.std;
        expected = [(1:v(6))', ll, info.ess, info.khat, both];
        pflik_tcheck([names{i} ': cli table, the same bits'], pflik_tsame_bits(table, expected), text);
    end
end

pflik_tdone();

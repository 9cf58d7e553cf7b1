% The examples filter_states.m, loglik_profile.m, estimate.m and
% estimate_cpm.m run in
% their quick mode (quick = true, outdir set before run), each in a fresh
% Octave with the build folder on the path, and write their PNG figures:
% each file is a PNG (signature), imread reads it at the size the script
% asks for, and it is not blank. What they print holds up: the filtered
% band covers the simulated truth in most periods; estimate.m, from fixed
% seeds, recovers the two true parameters within a stated band, with a
% number of particles that puts the variance of the log-likelihood near 1;
% loglik_profile.m's sorted resampling is less rough at the larger step;
% estimate_cpm.m chooses both N by their rules and reports ESS/s as it
% measured them. Its helpers: NORMAL_UNIFORMS stays inside (0, 1) and
% PFLIK takes its extremes, SOKAL_IACT gives the IACT of AR(1) chains.
% The shared chain PMMH_CHAIN keeps the CPM estimate of its scores, and
% the rule for N, CHOOSE_PARTICLES, meets its target when verified on
% variances known exactly and under sampling noise.
source = getenv('PFLIK_SOURCE_DIR');
binary = getenv('PFLIK_BINARY_DIR');
octave = getenv('PFLIK_OCTAVE');
outdir = tempname();
mkdir(outdir);
% Octave prints the figures through gnuplot when there is no display.
[status, ~] = system('command -v gnuplot');
pflik_tcheck('gnuplot is installed (tools/install-deps figures)', status == 0);

% script, {png file, width, height in pixels (example_figure's inches x 100 dpi)}
examples = {
    'filter_states.m',  {'filter_states.png', 900, 1000}
    'loglik_profile.m', {'loglik_profile.png', 900, 900}
    'estimate.m',       {'estimate_trace.png', 900, 700; 'estimate_posterior.png', 900, 450}
    'estimate_cpm.m',   {'estimate_cpm.png', 1200, 900}
};
printed = struct();
for i = 1:rows(examples)
    script = examples{i, 1};
    command = sprintf(['"%s" --no-gui --norc --no-history -q --path "%s" --eval ' ...
                       '"quick = true; outdir = ''%s''; run(''%s'');" 2>&1'], ...
                      octave, binary, outdir, fullfile(source, 'examples', script));
    [code, text] = system(command);
    printed.(strrep(script, '.m', '')) = text;
    pflik_tcheck([script ': runs'], code == 0, text);
    figures = examples{i, 2};
    for f = 1:rows(figures)
        [name, width, height] = figures{f, :};
        file = fullfile(outdir, name);
        pflik_tcheck([name ': reported'], ~isempty(strfind(text, ['wrote ' file])), text);
        fid = fopen(file, 'r');
        if fid < 0
            pflik_tcheck([name ': written'], false);
            continue;
        end
        signature = fread(fid, 8, 'uint8=>double')';
        fclose(fid);
        pflik_tcheck([name ': PNG signature'], isequal(signature, [137 80 78 71 13 10 26 10]), ...
                     mat2str(signature));
        try
            img = imread(file);
        catch err
            img = [];
            pflik_tcheck([name ': imread'], false, err.message);
        end
        if isempty(img)
            continue;
        end
        pflik_tcheck([name ': size'], size(img, 1) == height && size(img, 2) == width, ...
                     sprintf('%d x %d', size(img, 2), size(img, 1)));
        % Not blank: an empty set of axes with a title has about 30 grey
        % levels, 0.6 % of its pixels off white and none in colour; the
        % figures have lines, fills and markers in blue, red and green.
        pixels = reshape(double(img), [], size(img, 3));
        colours = size(unique(pixels, 'rows'), 1);
        inked = mean(any(pixels < 250, 2));
        coloured = sum(max(pixels, [], 2) - min(pixels, [], 2) > 60);
        pflik_tcheck([name ': not blank'], colours > 16 && inked > 0.02 && coloured > 1000, ...
                     sprintf('%d colours, %.3f of the pixels off white, %d in colour', ...
                             colours, inked, coloured));
    end
end

% filter_states: the truth inside mean +- 2 std in at least 80 % of the
% periods for each row of the particle (about 95 % expected).
shares = regexp(printed.filter_states, 'inside mean \+- 2 std in\s+(\d+) %', 'tokens');
shares = cellfun(@(s) str2double(s{1}), shares);
pflik_tcheck('filter_states: coverage of c, x(1) and x(2) printed', numel(shares) == 3, ...
             printed.filter_states);
pflik_tcheck('filter_states: truth inside the band in >= 80 % of the periods', ...
             numel(shares) == 3 && all(shares >= 80), mat2str(shares));

% loglik_profile: the maximiser of the common-seed curve, printed, lies
% within 0.1 of the true sigma_1 = 0.3: towards the ends of the grid (0.15
% and 0.5) the log-likelihood falls by about 28 and 9, against a noise of
% about 2 with 1000 particles.
best = regexp(printed.loglik_profile, 'at sigma_1 = (\S+) \(true value', 'tokens', 'once');
pflik_tcheck('loglik_profile: maximiser near the true value', ~isempty(best) && ...
             abs(str2double(best{1}) - 0.3) <= 0.1, printed.loglik_profile);

% estimate: ten progress lines, the results file, and the recovered values.
progress = regexp(printed.estimate, ['iteration\s+(\d+) / (\d+)\s+acceptance\s+\S+' ...
                                      '\s+elapsed\s+\S+ s\s+left ~\s*\S+ s'], 'tokens');
steps = cellfun(@(s) str2double(s{1}), progress);
total = cellfun(@(s) str2double(s{2}), progress);
pflik_tcheck('estimate: a progress line every tenth of the run', numel(steps) == 10 && ...
             isequal(steps, (1:10) * total(1) / 10) && all(total == total(1)), printed.estimate);
results = fullfile(outdir, 'estimate_results.mat');
if exist(results, 'file') ~= 2
    pflik_tcheck('estimate: results saved', false);
else
    loaded = load(results);
    r = loaded.estimate_result;
    pflik_tcheck('estimate: result names and truth', isequal(r.names, {'rho_1', 'sigma_1'}) && ...
                 isequal(r.truth, [0.8, 0.3]));
    pflik_tcheck('estimate: draws after the burn-in', ...
                 isequal(size(r.draws), [r.iterations - r.burn_in, 2]) && ...
                 isequal(r.post_mean, mean(r.draws)));
    % The number of particles: CHOOSE_PARTICLES's rule, the variance of
    % the summed log-likelihood verified at the chosen N with fresh seeds.
    pflik_tcheck('estimate: N by the rule, verified', ...
                 pflik_tparticle_rule(r.levels, r.checks, r.n_particles, r.loglik_var, ...
                               r.variance_bound), mat2str([r.levels; r.checks], 4));
    pflik_tcheck('estimate: acceptance rate of a working random walk', ...
                 r.acceptance > 0.1 && r.acceptance < 0.6, sprintf('%.3f', r.acceptance));
    % Recovery: with 100 periods the posterior standard deviations are
    % about 0.1 (rho_1) and 0.04 (sigma_1); the bands below are about 1.5
    % of these plus the Monte Carlo error of 480 draws, and leave out the
    % starting point (0.5, 0.5), so a chain that did not move fails.
    band = [0.15, 0.06];
    pflik_tcheck('estimate: posterior means within the band of the truth', ...
                 all(abs(r.post_mean - r.truth) <= band), mat2str(r.post_mean, 4));
    pflik_tcheck('estimate: truth inside the 90 % intervals', ...
                 all(r.lower <= r.truth & r.truth <= r.upper), ...
                 mat2str([r.lower; r.upper], 4));
    pflik_tcheck('estimate: intervals narrower than the prior', ...
                 r.upper(1) - r.lower(1) < 0.6 && r.upper(2) - r.lower(2) < 0.3, ...
                 mat2str([r.lower; r.upper], 4));
    table = regexp(printed.estimate, '(rho_1|sigma_1)\s+(\S+)\s+(\S+)\s+\[\s*(\S+),\s*(\S+)\]', ...
                   'tokens');
    pflik_tcheck('estimate: table printed as saved', numel(table) == 2 && ...
                 abs(str2double(table{1}{3}) - r.post_mean(1)) <= 5e-4 && ...
                 abs(str2double(table{2}{3}) - r.post_mean(2)) <= 5e-4, printed.estimate);
end

% loglik_profile: the roughness of both orders at both steps, from jumps
% (a smooth curve would give below 1e-6), hilbert less rough at 1e-4.
rough = regexp(printed.loglik_profile, ['step (\S+) x sigma_1: index \(seeded\) (\S+), ' ...
                                        'hilbert \(fixed uniforms\) (\S+), ratio'], 'tokens');
pflik_tcheck('loglik_profile: roughness printed at two steps', numel(rough) == 2, ...
             printed.loglik_profile);
if numel(rough) == 2
    values = cellfun(@(t) str2double(t(2:3)), rough, 'uniformoutput', false);
    values = vertcat(values{:});                      % rows: steps; columns: index, hilbert
    pflik_tcheck('loglik_profile: roughness from jumps', all(values(:) > 1e-3), mat2str(values));
    pflik_tcheck('loglik_profile: hilbert less rough at step 1e-4', ...
                 values(2, 1) > 1.5 * values(2, 2), mat2str(values));
end

% estimate_cpm: ten progress lines per chain (two lengths, two samplers),
% the rules for N, and ESS/s = draws / IACT / seconds.
progress = regexp(printed.estimate_cpm, 'iteration\s+\d+ / \d+\s+acceptance', 'match');
pflik_tcheck('estimate_cpm: a progress line every tenth of every run', numel(progress) == 40, ...
             printed.estimate_cpm);
results = fullfile(outdir, 'estimate_cpm_results.mat');
if exist(results, 'file') ~= 2
    pflik_tcheck('estimate_cpm: results saved', false);
else
    loaded = load(results);
    r = loaded.estimate_cpm_result;
    pflik_tcheck('estimate_cpm: two data lengths', isequal([r.n_periods], [50, 100]));
    for k = 1:numel(r)
        levels = r(k).cpm_levels;
        name = sprintf('estimate_cpm (%d periods): ', r(k).n_periods);
        pflik_tcheck([name 'CPM levels double from 25 until the variance is at most 1'], ...
                     r(k).chains_run && isequal(levels(:, 1)', 25 * 2 .^ (0:rows(levels) - 1)) && ...
                     levels(end, 2) <= 1 && levels(end - 1, 2) > 1, mat2str(levels, 3));
        pflik_tcheck([name 'CPM N by the rule, verified'], ...
                     pflik_tparticle_rule(levels, r(k).cpm_checks, r(k).cpm.n_particles, ...
                                   r(k).cpm_ratio_variance, r(k).variance_bounds(2)), ...
                     mat2str([levels; r(k).cpm_checks], 4));
        pflik_tcheck([name 'PMMH N by the rule, verified'], ...
                     pflik_tparticle_rule(r(k).pmmh_levels, r(k).pmmh_checks, r(k).pmmh.n_particles, ...
                                   r(k).pmmh_loglik_variance, r(k).variance_bounds(1)), ...
                     mat2str([r(k).pmmh_levels; r(k).pmmh_checks], 4));
        for kind = {'pmmh', 'cpm'}
            s = r(k).(kind{1});
            kept = rows(s.chain) - round(rows(s.chain) / 5);
            pflik_tcheck([name kind{1} ': ESS/s from the IACT and the seconds'], ...
                         max(abs(s.ess_per_second - kept ./ s.iact / s.seconds)) < ...
                         1e-9 * max(s.ess_per_second) && all(s.iact >= 0.5 & s.iact < kept));
            pflik_tcheck([name kind{1} ': acceptance of a working random walk'], ...
                         s.acceptance > 0.05 && s.acceptance < 0.8, sprintf('%.3f', s.acceptance));
            if r(k).n_periods == 100
                % About 1.5 posterior standard deviations, plus three
                % Monte Carlo standard errors of the chain's own mean
                % (sd * sqrt(IACT / draws): a short sticky chain is
                % allowed its own error, a chain that never moved is not).
                draws = s.chain(end - kept + 1:end, :);
                band = [0.15, 0.06] + 3 * std(draws) .* sqrt(s.iact / kept);
                pflik_tcheck([name kind{1} ': posterior mean near the truth'], ...
                             all(abs(s.post_mean - [0.8, 0.3]) <= band), ...
                             mat2str([s.post_mean; band], 3));
            end
        end
    end
end

% The helpers of estimate_cpm.m, from the examples folder.
state = warning('off', 'Octave:shadowed-function');
addpath(fullfile(source, 'examples'));
z = [-1e300, -50, -38.6, -38, -9, -1, 0, 1, 8.2, 8.4, 9, 50, Inf];
u = normal_uniforms(z);
pflik_tcheck('normal_uniforms: inside (0, 1) and ordered', all(u > 0 & u < 1) && all(diff(u) >= 0), ...
             sprintf('%.17g ', u));
pflik_tcheck('normal_uniforms: the clamps', u(1) == realmin * eps && u(end) == 1 - eps / 2);
moderate = abs(z) < 8;
pflik_tcheck('normal_uniforms: the normal distribution function', ...
             max(abs(u(moderate) - 0.5 * erfc(-z(moderate) / sqrt(2)))) == 0 && ...
             isnan(normal_uniforms(NaN)));
m = demo_model();
m.observations = zeros(5, 2);
m.n_particles = 8;
v = pflik_pack(m);
for extreme = [-60, 60]
    ll = pflik(v, 'uniforms', normal_uniforms(extreme * ones(numel(pflik_stream(v)), 1)), ...
               'resample', 'hilbert');
    pflik_tcheck(sprintf('pflik takes normal_uniforms(%d)', extreme), all(isfinite(ll)));
end
% PMMH_CHAIN's CPM bookkeeping: the log-likelihood it holds at the end is
% the module's at its final parameters and scores, bit for bit.
m.observations = demo_model(20, 3).observations;
m.n_particles = 40;
at = @(theta) pflik_pack(setfield(setfield(m, 'trans_matrix', ...
                                           [theta(1), m.trans_matrix(1, 2); m.trans_matrix(2, :)]), ...
                                  'shock_loading', ...
                                  [theta(2), m.shock_loading(1, 2); m.shock_loading(2, :)]));
hilbert = @(theta, i, z) sum(pflik(at(theta), 'uniforms', normal_uniforms(z), 'resample', 'hilbert'));
cpm_opts = struct('step', diag([0.05, 0.1] .^ 2), 'progress', false, ...
                  'in_support', @(u) abs(u(1)) < 1 && u(2) > log(0.01) && u(2) < log(10), ...
                  'to_theta', @(u) [u(:, 1), exp(u(:, 2))], ...
                  'from_theta', @(theta) [theta(:, 1), log(theta(:, 2))], ...
                  'scores', correlated_scores(numel(pflik_stream(at([0.5, 0.5]))), 0.9));
out = pmmh_chain(hilbert, [0.5, log(0.5)], 40, cpm_opts);
again = hilbert(out.chain(end, :), 0, out.z);
pflik_tcheck('pmmh_chain: the CPM estimate is the one of its scores', ...
             isequal(again, out.loglik_chain(end)) && out.acceptance > 0 && ...
             numel(unique(out.chain(:, 1))) > 1, sprintf('%.17g %.17g', again, out.loglik_chain(end)));
% The same seed gives the same chain; the scores move with the accepted
% parameters only (a chain that never accepts keeps its first scores).
pflik_tcheck('pmmh_chain: reproducible', isequal(pmmh_chain(hilbert, [0.5, log(0.5)], 40, ...
                                                            cpm_opts).chain, out.chain));
stuck = pmmh_chain(@(theta, i, z) -1e300 * (i > 0), [0.5, log(0.5)], 30, cpm_opts);
pflik_tcheck('pmmh_chain: nothing accepted, nothing moves', stuck.acceptance == 0 && ...
             all(stuck.chain(:, 1) == 0.5) && isequal(stuck.step, cpm_opts.step) && ...
             isequal(size(stuck.z), size(out.z)));

short = pmmh_chain(hilbert, [0.5, log(0.5)], 2, cpm_opts);
pflik_tcheck('pmmh_chain: two iterations, no burn-in', short.burn_in == 0 && ...
             isequal(size(short.chain), [2, 2]) && isequal(short.step, cpm_opts.step));

% PMMH_CHAIN on a Gaussian posterior (means 0.3 and -1, sds 0.2 and 0.5,
% a box prior far wider): with the exact log-likelihood, and with
% estimates whose log-normal noise of mean 1 comes from correlated scores
% (the pseudo-marginal chain keeps the exact posterior). Means within 4
% Monte Carlo errors (sd * sqrt(IACT / draws)), sds within 15 %.
mu = [0.3, -1];
sd = [0.2, 0.5];
exact = @(theta) -0.5 * sum(((theta - mu) ./ sd) .^ 2);
gauss_opts = struct('step', diag(sd .^ 2), 'progress', false, 'seed', 9, ...
                    'in_support', @(u) all(abs(u) < 10));
noisy = @(theta, i, z) exact(theta) + sum(z) / sqrt(numel(z)) - 0.5;
runs = {@(theta, i, z) exact(theta), gauss_opts; ...
        noisy, setfield(gauss_opts, 'scores', correlated_scores(50, 0.95))};
for k = 1:rows(runs)
    out = pmmh_chain(runs{k, 1}, [0, 0], 20000, runs{k, 2});
    draws = out.chain(4001:end, :);
    error = sd .* sqrt([sokal_iact(draws(:, 1)), sokal_iact(draws(:, 2))] / rows(draws));
    pflik_tcheck(sprintf('pmmh_chain: the Gaussian posterior (run %d)', k), ...
                 all(abs(mean(draws) - mu) < 4 * error) && all(abs(std(draws) ./ sd - 1) < 0.15) ...
                 && out.acceptance > 0.1, mat2str([mean(draws); std(draws); error], 3));
end

% CHOOSE_PARTICLES on variances known exactly: c / N^a is interpolated
% exactly (N the smallest with a variance of at most 1, one verification);
% a variance that drops between the last two levels fools the
% interpolation, the verification sees it and N moves to N * variance;
% still above 1 at the largest N: not reached. Columns: variance, N,
% the levels measured, the N verified.
cases = {
    @(n) 1234.5 / n,         1235, [250, 500, 1000, 2000], 1235
    @(n) 3e6 / n .^ 2,       1733, [250, 500, 1000, 2000], 1733
    @(n) 40.3 / sqrt(n),     1625, [250, 500, 1000, 2000], 1625
    @(n) 100 / n,            250,  250,                    250
    @(n) 4 - 3.1 * (n >= 1000), 3812, [250, 500, 1000],    [953, 3812]
};
for c = 1:rows(cases)
    [f, n_expected, levels, verified] = cases{c, :};
    r = choose_particles(@(n, seeds) f(n), 20, struct('quiet', true));
    pflik_tcheck(sprintf('choose_particles: case %d', c), r.reached && ...
                 r.n_particles == n_expected && isequal(r.levels(:, 1)', levels) && ...
                 isequal(r.checks(:, 1)', verified) && r.variance == f(n_expected) && ...
                 pflik_tparticle_rule(r.levels, r.checks, r.n_particles, r.variance, r.bound), ...
                 mat2str([r.levels; r.checks], 6));
end
% The seeds: 1:20 for every level, 501:520 and 1001:1020 for the two
% verifications; any other set gives Inf, which no verification passes.
expected_seeds = @(n) (n == 953) * 500 + (n == 3812) * 1000 + (1:20);
trap = @(n, seeds) (4 - 3.1 * (n >= 1000)) / isequal(seeds, expected_seeds(n));
r = choose_particles(trap, 20, struct('quiet', true));
pflik_tcheck('choose_particles: the levels share 1:20, every verification has fresh seeds', ...
             r.reached && r.n_particles == 3812 && isequal(r.checks(:, 2)', [4, 4 - 3.1]), ...
             mat2str([r.levels; r.checks], 6));
r = choose_particles(@(n, seeds) 1e6 / n, 10, struct('first', 25, 'largest', 6400, 'quiet', true));
pflik_tcheck('choose_particles: out of reach', ~r.reached && r.n_particles == 6400 && ...
             isnan(r.variance) && isequal(r.levels(:, 1)', 25 * 2 .^ (0:8)) && isempty(r.checks));
% The bound: the 95 % quantile of chi-squared(k) / k, k = draws - 1, to 0.2 %.
quantiles = [10, 16.919; 20, 30.144; 40, 54.572];
for q = 1:rows(quantiles)
    r = choose_particles(@(n, seeds) 0.5, quantiles(q, 1), struct('quiet', true));
    pflik_tcheck(sprintf('choose_particles: bound with %d draws', quantiles(q, 1)), ...
                 abs(r.bound / (quantiles(q, 2) / (quantiles(q, 1) - 1)) - 1) < 2e-3, ...
                 sprintf('%.5f', r.bound));
end
% Under sampling noise (variances of 40 normal draws of variance c / N,
% 60 values of c): every N returned passed its verification and the true
% variance c / N there is about 1.
randn('state', 11); %#ok<RAND>
true_variance = zeros(60, 1);
for k = 1:60
    c = exp(log(300) + rand() * (log(20000) - log(300)));
    r = choose_particles(@(n, seeds) var(sqrt(c / n) * randn(numel(seeds), 1)), 40, ...
                         struct('quiet', true));
    true_variance(k) = c / r.n_particles;
    pflik_tcheck(sprintf('choose_particles: verified under noise, c = %.0f', c), ...
                 r.reached && r.variance <= r.bound);
end
pflik_tcheck('choose_particles: the true variance at N about 1', ...
             median(true_variance) > 0.8 && median(true_variance) < 1.15 && ...
             max(true_variance) < 2.5, mat2str(quantile(true_variance, [0, 0.5, 0.9, 1]), 3));
randn('state', 4); %#ok<RAND>
for phi = [0, 0.5, 0.9]
    x = filter(1, [1, -phi], randn(50000, 4));
    tau = sokal_iact(x);
    pflik_tcheck(sprintf('sokal_iact: AR(1) with phi = %.1f', phi), ...
                 abs(tau / ((1 + phi) / (1 - phi)) - 1) < 0.1, sprintf('%.3f', tau));
end
pflik_tcheck('sokal_iact: NaN for a chain that never moves', isnan(sokal_iact(ones(100, 1))));
rmpath(fullfile(source, 'examples'));
warning(state);

confirm_recursive_rmdir(false);
rmdir(outdir, 's');
pflik_tdone();

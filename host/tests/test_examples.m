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
    % The number of particles: the variance of the summed log-likelihood
    % at the chosen N, from 10 seeds, is near 1 (its estimate has a
    % relative standard deviation of about 0.5).
    pflik_tcheck('estimate: variance of the log-likelihood near 1', ...
                 r.loglik_var > 0.25 && r.loglik_var < 2.5, sprintf('%.3f at N = %d', ...
                                                                 r.loglik_var, r.n_particles));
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
        pflik_tcheck([name 'CPM N between the last two levels'], ...
                     r(k).cpm.n_particles >= levels(end - 1, 1) && ...
                     r(k).cpm.n_particles <= levels(end, 1) && r(k).cpm_ratio_variance < 3, ...
                     sprintf('%d, %.2f', r(k).cpm.n_particles, r(k).cpm_ratio_variance));
        pflik_tcheck([name 'PMMH N from its levels'], r(k).pmmh.n_particles == ...
                     max(64, ceil(mean(prod(r(k).pmmh_levels, 2)))));
        for kind = {'pmmh', 'cpm'}
            s = r(k).(kind{1});
            kept = rows(s.chain) - round(rows(s.chain) / 5);
            pflik_tcheck([name kind{1} ': ESS/s from the IACT and the seconds'], ...
                         max(abs(s.ess_per_second - kept ./ s.iact / s.seconds)) < ...
                         1e-9 * max(s.ess_per_second) && all(s.iact >= 0.5 & s.iact < kept));
            pflik_tcheck([name kind{1} ': acceptance of a working random walk'], ...
                         s.acceptance > 0.05 && s.acceptance < 0.8, sprintf('%.3f', s.acceptance));
            if r(k).n_periods == 100
                pflik_tcheck([name kind{1} ': posterior mean near the truth'], ...
                             all(abs(s.post_mean - [0.8, 0.3]) <= [0.15, 0.06]), ...
                             mat2str(s.post_mean, 3));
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
% PM_CHAIN's CPM bookkeeping: the log-likelihood it holds at the end is
% the module's at its final parameters and scores, bit for bit.
m.observations = demo_model(20, 3).observations;
out = pm_chain(m, 40, 'cpm', 40, struct('rho', 0.9, 'progress', false));
m_end = m;
m_end.n_particles = 40;
m_end.trans_matrix(1, 1) = out.chain(end, 1);
m_end.shock_loading(1, 1) = out.chain(end, 2);
again = sum(pflik(pflik_pack(m_end), 'uniforms', normal_uniforms(out.z), 'resample', 'hilbert'));
pflik_tcheck('pm_chain: the CPM estimate is the one of its scores', ...
             isequal(again, out.loglik_chain(end)) && out.acceptance > 0 && ...
             numel(unique(out.chain(:, 1))) > 1, sprintf('%.17g %.17g', again, out.loglik_chain(end)));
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

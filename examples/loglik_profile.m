% LOGLIK_PROFILE  The log-likelihood of the demo model along one parameter.
%
%   Simulates 100 periods of the model of examples/demo.m (see DEMO_MODEL)
%   and evaluates the particle filter's log-likelihood sum(pflik(v)) on a
%   grid of values of one parameter, sigma_1 = shock_loading(1, 1) (the
%   scale of the first state's innovations, 0.3 in the simulation), twice:
%
%     common random numbers  the same filter seed at every grid point: the
%                            same uniforms drive the particles at every
%                            point, so the curve is a continuous function
%                            of sigma_1 between jumps.
%     a fresh seed per point the noise around the true log-likelihood that
%                            a sampler such as particle marginal
%                            Metropolis-Hastings (see ESTIMATE) sees at
%                            every proposal.
%     sorted resampling      fixed uniforms, u = pflik_stream(v) of seed 1
%                            (the common-seed curve's own uniforms), at
%                            every point with 'resample', 'hilbert': each
%                            period's particles are resampled along a
%                            Hilbert curve through the cloud, so a small
%                            change of the cloud moves ancestors to near
%                            neighbours.
%
%   What the figure shows: on the grid the common-seed curve is hardly
%   smoother than the fresh-seed points. A jump comes wherever one
%   particle changes ancestor in the resampling: systematic resampling
%   works through the particles in their order, so that one change moves
%   the ancestors of the particles after it, and the estimate moves by
%   about its own Monte Carlo standard deviation. Over 100 periods and
%   2000 particles that happens every few 1e-8 of sigma_1, as the close-up
%   in the lower panel (a range of 4e-7) shows: flat stretches, then
%   jumps. Maximum likelihood on such a curve needs what reduces the noise
%   itself: more particles (the standard deviation falls like
%   1/sqrt(n_particles)), an average over seeds, or a smooth fit through
%   the points.
%
%   Roughness: for each order, the mean squared difference between the
%   log-likelihoods of neighbouring points of a grid of 21 points around
%   the true value with step h, averaged over 8 streams (the streams of
%   seeds 1 to 8: 'index' is the seeded call, 'hilbert' gets that seed's
%   pflik_stream(v) as 'uniforms', so only the order differs), at h = 1e-7
%   and 1e-4 times sigma_1; printed with the ratio index / hilbert. A
%   smooth curve would give about (slope * h)^2, below 1e-6 at both
%   steps. Sorted resampling makes the surface much less rough than the
%   index order's, not smooth: a particle that crosses a boundary of the
%   curve's cells moves far along the curve, and what that changes grows
%   over the periods. How much less rough depends on the cloud's
%   dimension: with one coordinate the curve is close to continuous; with
%   the three of this model the measured ratio is small (about 1 at the
%   smaller step, 2 to 3 at the larger; examples/README.md).
%
%   The true value is marked. Writes loglik_profile.png and prints the
%   maximiser of the common-seed curve, the standard deviation of the
%   fresh-seed noise, the largest jump in the close-up and the roughness.
%   (The script is not called profile.m: that would hide the profiler,
%   PROFILE, of Octave and MATLAB.)
%
%   Run it with the folder holding pflik.mex (the build folder) on the path:
%     addpath('/path/to/pflik/build');
%     run('/path/to/pflik/examples/loglik_profile.m')
%   Two variables, when set before the run, change what it does:
%     quick   true: a short run (15 and 21 grid points, 1000 particles, 4
%             streams for the roughness) instead of 71 and 101 points,
%             2000 particles and 8 streams; the tests use it
%     outdir  folder for the PNG, default the current folder (RUN makes
%             the script's own folder the current one while it runs, so
%             give an absolute path)
%
%   See also PFLIK, DEMO_MODEL, FILTER_STATES, ESTIMATE.

if ~exist('quick', 'var') || isempty(quick)
    quick = false;
end
if ~exist('outdir', 'var') || isempty(outdir)
    outdir = pwd;
end

if quick
    wide = linspace(0.15, 0.5, 15)';
    near = 0.3 + 2e-7 * linspace(-1, 1, 21)';
    n_particles = 1000;
    n_streams = 4;
else
    wide = linspace(0.15, 0.5, 71)';
    near = 0.3 + 2e-7 * linspace(-1, 1, 101)';
    n_particles = 2000;
    n_streams = 8;
end
sigma_true = 0.3;

m = demo_model(100, 7);
m.n_particles = n_particles;

% --- evaluate on the grids --------------------------------------------------------
% loglik(s, seed): the log-likelihood at shock_loading(1, 1) = s, with this
% filter seed (setfield returns a changed copy of m).
with_sigma = @(m, s) setfield(m, 'shock_loading', [s, m.shock_loading(1, 2); m.shock_loading(2, :)]);
loglik = @(s, seed) sum(pflik(pflik_pack(setfield(with_sigma(m, s), 'seed', seed))));
common_wide = arrayfun(@(s) loglik(s, 1), wide);             % one seed everywhere
fresh_wide = arrayfun(@(k) loglik(wide(k), 1000 + k), (1:numel(wide))');  % a new seed per point
common_near = arrayfun(@(s) loglik(s, 1), near);
fresh_near = arrayfun(@(k) loglik(near(k), 2000 + k), (1:numel(near))');
% The same at every point with sorted resampling and the uniforms of seed 1.
fixed = pflik_stream(pflik_pack(setfield(with_sigma(m, sigma_true), 'seed', 1)));
loglik_hilbert = @(s, u) sum(pflik(pflik_pack(setfield(with_sigma(m, s), 'seed', 1)), ...
                                   'uniforms', u, 'resample', 'hilbert'));
hilbert_wide = arrayfun(@(s) loglik_hilbert(s, fixed), wide);
hilbert_near = arrayfun(@(s) loglik_hilbert(s, fixed), near);

% Roughness: 21 points at steps h * sigma_1, n_streams streams, both orders.
steps = [1e-7, 1e-4];
roughness = zeros(2, 2);                          % rows: index, hilbert; columns: steps
for c = 1:2
    grid = sigma_true * (1 + steps(c) * (-10:10)');
    squares = zeros(2, 0);
    for seed = 1:n_streams
        u = pflik_stream(pflik_pack(setfield(with_sigma(m, grid(1)), 'seed', seed)));
        index_ll = arrayfun(@(s) loglik(s, seed), grid);
        hilbert_ll = arrayfun(@(s) loglik_hilbert(s, u), grid);
        squares = [squares, [diff(index_ll)'; diff(hilbert_ll)'] .^ 2]; %#ok<AGROW>
    end
    roughness(:, c) = mean(squares, 2);
end

[best, at] = max(common_wide);
fprintf('loglik_profile: sigma_1 on %d points from %.2f to %.2f, %d particles, 100 periods\n', ...
        numel(wide), wide(1), wide(end), n_particles);
fprintf('  common random numbers: maximum %.3f at sigma_1 = %.3f (true value %.2f)\n', ...
        best, wide(at), sigma_true);
fprintf('  fresh seeds: standard deviation of (fresh - common) %.3f\n', ...
        std([fresh_wide - common_wide; fresh_near - common_near]));
fprintf('  close-up: largest jump of the common-seed curve between neighbours %.0e apart: %.3f\n', ...
        near(2) - near(1), max(abs(diff(common_near))));
fprintf('  roughness (mean squared difference of neighbours, 21 points, %d streams of seeds 1..%d):\n', ...
        n_streams, n_streams);
for c = 1:2
    fprintf('    step %.0e x sigma_1: index (seeded) %.4g, hilbert (fixed uniforms) %.4g, ratio %.2f\n', ...
            steps(c), roughness(1, c), roughness(2, c), roughness(1, c) / roughness(2, c));
end

% --- draw -------------------------------------------------------------------------
fig = example_figure(9, 9);
subplot(2, 1, 1);
plot(wide, common_wide, 'b.-', 'linewidth', 1.5, 'markersize', 8);
hold on;
plot(wide, fresh_wide, 'ro', 'markersize', 4);
plot(wide, hilbert_wide, 's-', 'color', [0 0.55 0.55], 'markersize', 3);
span = [min([common_wide; fresh_wide; hilbert_wide]), max([common_wide; fresh_wide; hilbert_wide])];
span = span + [-0.05, 0.1] * diff(span);
plot([sigma_true, sigma_true], span, '-', 'color', [0 0.6 0], 'linewidth', 2);
plot(wide(at), best, 'b^', 'markersize', 9, 'markerfacecolor', 'b');
hold off;
axis([wide(1), wide(end), span]);
set(gca, 'ygrid', 'on');            % a vertical grid line would hide the true value
xlabel('\sigma_1, scale of the first state''s innovations (shock loading (1, 1))');
ylabel('sum(pflik(v))');
title(sprintf('Demo model, 100 periods, %d particles: log-likelihood along \\sigma_1', ...
              n_particles));
legend({'common random numbers (seed 1 at every point)', 'a fresh seed at every point', ...
        'sorted (hilbert) resampling, the uniforms of seed 1 fixed', ...
        sprintf('true value \\sigma_1 = %.2f', sigma_true), ...
        sprintf('maximum of the common-seed curve, \\sigma_1 = %.3f', wide(at))}, ...
       'location', 'southeast');

subplot(2, 1, 2);
offset = (near - sigma_true) * 1e7;     % distance from the true value, in units of 1e-7
plot(offset, common_near, 'b.-', 'linewidth', 1.5, 'markersize', 8);
hold on;
plot(offset, fresh_near, 'ro', 'markersize', 4);
plot(offset, hilbert_near, 's-', 'color', [0 0.55 0.55], 'markersize', 3);
span = [min([common_near; fresh_near; hilbert_near]), max([common_near; fresh_near; hilbert_near])];
span = span + [-0.05, 0.1] * diff(span);
plot([0, 0], span, '-', 'color', [0 0.6 0], 'linewidth', 2);
hold off;
axis([offset(1), offset(end), span]);
set(gca, 'ygrid', 'on');
xlabel(sprintf('(\\sigma_1 - %.1f) \\times 10^7', sigma_true));
ylabel('sum(pflik(v))');
title(sprintf(['Close-up: one seed, fresh seeds, hilbert; roughness index / hilbert ' ...
               '%.1f (step 1e-7), %.1f (1e-4)'], roughness(1, :) ./ roughness(2, :)));

if ~exist(outdir, 'dir')
    mkdir(outdir);
end
file = fullfile(outdir, 'loglik_profile.png');
print(fig, '-dpng', '-r100', file);
close(fig);
fprintf('wrote %s\n', file);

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
%   The true value is marked. Writes loglik_profile.png and prints the
%   maximiser of the common-seed curve, the standard deviation of the
%   fresh-seed noise and the largest jump in the close-up.
%   (The script is not called profile.m: that would hide the profiler,
%   PROFILE, of Octave and MATLAB.)
%
%   Run it with the folder holding pflik.mex (the build folder) on the path:
%     addpath('/path/to/pflik/build');
%     run('/path/to/pflik/examples/loglik_profile.m')
%   Two variables, when set before the run, change what it does:
%     quick   true: a short run (15 and 21 grid points, 1000 particles)
%             instead of 71 and 101 points and 2000 particles; the tests
%             use it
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
else
    wide = linspace(0.15, 0.5, 71)';
    near = 0.3 + 2e-7 * linspace(-1, 1, 101)';
    n_particles = 2000;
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
[best, at] = max(common_wide);
fprintf('loglik_profile: sigma_1 on %d points from %.2f to %.2f, %d particles, 100 periods\n', ...
        numel(wide), wide(1), wide(end), n_particles);
fprintf('  common random numbers: maximum %.3f at sigma_1 = %.3f (true value %.2f)\n', ...
        best, wide(at), sigma_true);
fprintf('  fresh seeds: standard deviation of (fresh - common) %.3f\n', ...
        std([fresh_wide - common_wide; fresh_near - common_near]));
fprintf('  close-up: largest jump of the common-seed curve between neighbours %.0e apart: %.3f\n', ...
        near(2) - near(1), max(abs(diff(common_near))));

% --- draw -------------------------------------------------------------------------
fig = example_figure(9, 9);
subplot(2, 1, 1);
plot(wide, common_wide, 'b.-', 'linewidth', 1.5, 'markersize', 8);
hold on;
plot(wide, fresh_wide, 'ro', 'markersize', 4);
span = [min([common_wide; fresh_wide]), max([common_wide; fresh_wide])];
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
        sprintf('true value \\sigma_1 = %.2f', sigma_true), ...
        sprintf('maximum of the common-seed curve, \\sigma_1 = %.3f', wide(at))}, ...
       'location', 'southeast');

subplot(2, 1, 2);
offset = (near - sigma_true) * 1e7;     % distance from the true value, in units of 1e-7
plot(offset, common_near, 'b.-', 'linewidth', 1.5, 'markersize', 8);
hold on;
plot(offset, fresh_near, 'ro', 'markersize', 4);
span = [min([common_near; fresh_near]), max([common_near; fresh_near])];
span = span + [-0.05, 0.1] * diff(span);
plot([0, 0], span, '-', 'color', [0 0.6 0], 'linewidth', 2);
hold off;
axis([offset(1), offset(end), span]);
set(gca, 'ygrid', 'on');
xlabel(sprintf('(\\sigma_1 - %.1f) \\times 10^7', sigma_true));
ylabel('sum(pflik(v))');
title('Close-up: one seed gives a continuous curve between jumps, fresh seeds give noise');

if ~exist(outdir, 'dir')
    mkdir(outdir);
end
file = fullfile(outdir, 'loglik_profile.png');
print(fig, '-dpng', '-r100', file);
close(fig);
fprintf('wrote %s\n', file);

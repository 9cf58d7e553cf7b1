% FILTER_STATES  Filtered states of the demo model, drawn over the simulated truth.
%
%   Simulates the model of examples/demo.m (see DEMO_MODEL), runs the
%   particle filter with its second output,
%     [ll, info] = pflik(pflik_pack(m));
%   and draws, for the quadratic value c_t and each state x_t(i), the
%   filtered mean info.mean(t, r) +- 2 info.std(t, r) of row r of the
%   particle given y_1..y_t over the simulated path, with the effective
%   sample size info.ess(t) of every period in a panel below. Writes
%   filter_states.png and prints how often the truth falls inside the
%   band (about 95 % of the periods for a good filter).
%
%   Run it with the folder holding pflik.mex (the build folder) on the path:
%     addpath('/path/to/pflik/build');
%     run('/path/to/pflik/examples/filter_states.m')
%   Two variables, when set before the run, change what it does:
%     quick   true: a short run (40 periods, 500 particles) instead of
%             100 periods and 2000 particles; the tests use it
%     outdir  folder for the PNG, default the current folder (RUN makes
%             the script's own folder the current one while it runs, so
%             give an absolute path)
%   Octave draws the figure with gnuplot (no display needed), see
%   EXAMPLE_FIGURE.
%
%   See also PFLIK, DEMO_MODEL, LOGLIK_PROFILE, ESTIMATE.

if ~exist('quick', 'var') || isempty(quick)
    quick = false;
end
if ~exist('outdir', 'var') || isempty(outdir)
    outdir = pwd;
end

if quick
    n_periods = 40;
    n_particles = 500;
else
    n_periods = 100;
    n_particles = 2000;
end

% --- simulate and filter ---------------------------------------------------------
[m, truth] = demo_model(n_periods, 7);
m.n_particles = n_particles;
[ll, info] = pflik(pflik_pack(m));

% Rows of the particle, in the order of info.mean and info.std's columns:
% the quadratic block first, then the states.
actual = [truth.c, truth.x];
labels = {'c_t (quadratic)', 'x_t(1)', 'x_t(2)'};
names = {'c', 'x(1)', 'x(2)'};
band_lo = info.mean - 2 * info.std;
band_hi = info.mean + 2 * info.std;
inside = actual >= band_lo & actual <= band_hi;

fprintf('filter_states: %d periods, %d particles, log-likelihood %.4f\n', ...
        n_periods, info.n_particles, sum(ll));
fprintf('effective sample size: mean %.0f, smallest %.0f (period %d), of %d\n', ...
        mean(info.ess), min(info.ess), find(info.ess == min(info.ess), 1), info.n_particles);
for r = 1:numel(names)
    fprintf('  %-5s truth inside mean +- 2 std in %3.0f %% of the periods\n', ...
            names{r}, 100 * mean(inside(:, r)));
end

% --- draw -------------------------------------------------------------------------
t = (1:n_periods)';
band_colour = [0.78 0.85 1.0];
fig = example_figure(9, 10);
for r = 1:numel(labels)
    subplot(numel(labels) + 1, 1, r);
    fill([t; flipud(t)], [band_lo(:, r); flipud(band_hi(:, r))], band_colour, 'edgecolor', 'none');
    hold on;
    plot(t, info.mean(:, r), 'b-', 'linewidth', 1.5);
    plot(t, actual(:, r), 'k.-', 'markersize', 8);
    hold off;
    xlim([0.5, n_periods + 0.5]);
    ylabel(labels{r});
    if r == 1
        title(sprintf(['Demo model: filtered mean \\pm 2 std given y_1 ... y_t ' ...
                       '(%d periods, %d particles)'], n_periods, info.n_particles));
        legend({'mean \pm 2 std', 'filtered mean', 'simulated truth'}, 'location', 'northeast');
    end
    grid on;
end
subplot(numel(labels) + 1, 1, numel(labels) + 1);
plot(t, info.ess, 'r.-', t, info.n_particles * ones(size(t)), 'k--');
xlim([0.5, n_periods + 0.5]);
ylim([0, 1.25 * info.n_particles]);
xlabel('period t');
ylabel('ESS');
title('Effective sample size 1 / \Sigma_j w_j^2 before resampling');
legend({'ESS', 'number of particles'}, 'location', 'northeast', 'orientation', 'horizontal');
grid on;

if ~exist(outdir, 'dir')
    mkdir(outdir);
end
file = fullfile(outdir, 'filter_states.png');
print(fig, '-dpng', '-r100', file);
close(fig);
fprintf('wrote %s\n', file);

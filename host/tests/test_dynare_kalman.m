% At order 1, the particle filter's total log-likelihood of the model
% packed by pflik_pack_dynare agrees with Dynare's Kalman-filter
% log-likelihood of the same data (its estimation command at the
% calibrated values, stationary start lik_init = 1) within 4 standard
% errors over seeds, on three models of different shapes; and Dynare's
% value equals an exact Kalman filter of the packed decision rules, so
% that the comparison checks the mapping and not only the filter (to
% 1e-7 relative: Dynare's filter takes its steady-state gain once the
% gain has converged). The order-2 models are solved again at order 1 by
% Dynare's resol. Skipped when Dynare is not installed.
pflik_tdynare_start();
T = 60;
n_seeds = 20;
N = 10000;
models = {'rbc_crra', 'habit_two_shocks', 'linear_three_shocks'};
for i = 1:numel(models)
    name = models{i};
    [M, options, oo, work] = pflik_tdynare_run(name);
    options.order = 1;
    options.qz_criterium = 1 + 1e-6;
    [dr, code, M, oo] = resol(0, M, options, oo);
    oo.dr = dr;
    [~, m] = pflik_pack_dynare(M, options, oo, zeros(0, numel(options.varobs)));
    randn('seed', 40 + i);
    u = randn(T, M.exo_nbr) * chol(M.Sigma_e);
    data = pflik_simulate_pruned(m, u, randn(T, numel(m.obs_idx)) * diag(m.meas_sd));
    columns = struct();
    for j = 1:numel(options.varobs)
        columns.(options.varobs{j}) = data(:, j);
    end
    save('-mat7-binary', fullfile(work, 'kalman_data.mat'), '-struct', 'columns');
    totals = zeros(n_seeds, 1);
    for seed = 1:n_seeds
        totals(seed) = sum(pflik(pflik_pack_dynare(M, options, oo, data, 'n_particles', N, ...
                                                   'seed', seed)));
    end
    [~, ~, estimated] = pflik_tdynare_run(name, '-Dkalman');
    kalman = -estimated.likelihood_at_initial_parameters;
    m.observations = data;
    exact = pflik_tkalman_first_order(m);
    se = std(totals) / sqrt(n_seeds);
    pflik_tcheck([name ': Dynare''s Kalman = exact Kalman of the packed rules'], ...
                 abs(kalman - exact) <= 1e-7 * abs(exact), sprintf('%.10g vs %.10g', kalman, exact));
    pflik_tcheck([name ': particle filter within 4 standard errors of Dynare''s Kalman'], ...
                 abs(mean(totals) - kalman) <= 4 * se, ...
                 sprintf('mean %.4f, Kalman %.4f, se %.4f', mean(totals), kalman, se));
    fprintf(['%s: T %d, N %d, %d seeds: mean %.4f, Dynare''s Kalman %.4f, ' ...
             'difference %.2f standard errors (se %.4f)\n'], name, T, N, n_seeds, ...
            mean(totals), kalman, (mean(totals) - kalman) / se, se);
end
pflik_tdone();

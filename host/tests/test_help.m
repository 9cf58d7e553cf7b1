% `help pflik` finds the help text beside the module and the module still
% runs; it documents the second output, the 'threads' option and every
% error; the help of pflik_pack names its errors; the examples of the help
% text run as written; a new user's command line (build and host folders
% added, host last) prints the help.
pflik_tcheck('pflik resolves to the module', ...
             ~isempty(regexp(which('pflik'), 'pflik\.mex$', 'once')), which('pflik'));

text = evalc('help pflik');
words = {'particle filter', 'n_periods x 1', 'seed', 'n_particles', 'trans_const', ...
         'trans_matrix', 'shock_loading', 'obs_const', 'obs_loading', 'obs_noise_scale', ...
         'quad_const', 'quad_linear', 'quad_hessian', 'observations', 'init_mean', ...
         'init_chol', 'n_vars x (n_vars*n_quad)', 'pflik:nargin', 'pflik:notRealDouble', ...
         'pflik:shortInput', 'pflik:badHeader', 'pflik:negativeCount', ...
         'pflik:noParticles', 'pflik:outOfMemory', 'pflik_pack', 'Example', ...
         '[LL, INFO] = PFLIK(V)', 'ess', 'n_periods x n_vars', 'n_particles', ...
         '1 / sum_j w(j)^2', 'before resampling', 'quadratic block', ...
         'PFLIK(V, ''threads'', N)', '0 to 1024', 'every core', 'default is 1 thread', ...
         'Metropolis-Hastings chain', 'parfor', 'oversubscribe', ...
         'pflik:nargout', 'pflik:badOption'};
for i = 1:numel(words)
    pflik_tcheck(['help pflik mentions ' words{i}], ~isempty(strfind(text, words{i})));
end
% Each field of INFO is listed in the help.
for field = {'ess', 'mean', 'std', 'n_particles'}
    pflik_tcheck(['help pflik lists the field ' field{1}], ...
                 ~isempty(regexp(text, ['(?m)^\s+' field{1} '\s{2,}\S'], 'once')));
end
pflik_tcheck('help pflik no longer says further inputs are ignored', ...
             isempty(strfind(text, 'Further inputs are ignored')));

text = evalc('help pflik_pack');
words = {'pflik:pack:badShape', 'pflik:pack:missingField', 'pflik:pack:badValue', ...
         'n_obs x n_vars'};
for i = 1:numel(words)
    pflik_tcheck(['help pflik_pack mentions ' words{i}], ~isempty(strfind(text, words{i})));
end

% The example of the help text runs as written and gives 3 values.
lines = strsplit(evalc('help pflik'), sprintf('\n'));
first = find(~cellfun(@isempty, strfind(lines, 'm = struct(')), 1);
last = find(~cellfun(@isempty, strfind(lines, 'total = sum(ll)')), 1);
example = strjoin(strtrim(lines(first:last)), sprintf('\n'));
clear ll total;
eval(example);
pflik_tcheck('help example runs', exist('total', 'var') == 1 && isequal(size(ll), [3, 1]) && ...
             all(isfinite(ll)) && total == sum(ll));

% The diagnostics example runs too, after the first one, and gives the
% same ll on two threads.
first = find(~cellfun(@isempty, strfind(lines, '[ll, info] = pflik(')), 1);
last = find(~cellfun(@isempty, strfind(lines, 'fewest = min(info.ess)')), 1);
plain_ll = ll;
clear info lo hi fewest;
if isempty(first) || isempty(last)
    pflik_tcheck('help has the diagnostics example', false);
else
    eval(strjoin(strtrim(lines(first:last)), sprintf('\n')));
    pflik_tcheck('help diagnostics example runs', exist('fewest', 'var') == 1 && ...
                 pflik_tsame_bits(ll, plain_ll) && isequal(size(lo), [3, 1]) && ...
                 all(lo < hi) && fewest >= 1 && fewest <= 500);
end

% The command a new user types, in a fresh Octave, from the source folder.
source = getenv('PFLIK_SOURCE_DIR');
binary = getenv('PFLIK_BINARY_DIR');
command = sprintf(['cd "%s" && "%s" --no-gui --norc --no-history -q --eval ' ...
                   '"addpath(''%s''); addpath(''%s''); help pflik" 2>&1'], ...
                  source, getenv('PFLIK_OCTAVE'), binary, fullfile(source, 'host'));
[code, out] = system(command);
pflik_tcheck('new user: help pflik prints the help', code == 0 && ...
             ~isempty(strfind(out, 'bootstrap particle filter')) && ...
             ~isempty(strfind(out, 'pflik:shortInput')), out);

pflik_tdone();

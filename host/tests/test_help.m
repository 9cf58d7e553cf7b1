% `help pflik` finds the help text beside the module and the module still
% runs; the help of pflik_pack names its errors; a new user's command line
% (build and host folders added, host last) prints the help.
pflik_tcheck('pflik resolves to the module', ...
             ~isempty(regexp(which('pflik'), 'pflik\.mex$', 'once')), which('pflik'));

text = evalc('help pflik');
words = {'particle filter', 'n_periods x 1', 'seed', 'n_particles', 'trans_const', ...
         'trans_matrix', 'shock_loading', 'obs_const', 'obs_loading', 'obs_noise_scale', ...
         'quad_const', 'quad_linear', 'quad_hessian', 'observations', 'init_mean', ...
         'init_chol', 'n_vars x (n_vars*n_quad)', 'pflik:nargin', 'pflik:notRealDouble', ...
         'pflik:shortInput', 'pflik:badHeader', 'pflik:negativeCount', ...
         'pflik:noParticles', 'pflik:outOfMemory', 'pflik_pack', 'Example'};
for i = 1:numel(words)
    pflik_tcheck(['help pflik mentions ' words{i}], ~isempty(strfind(text, words{i})));
end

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

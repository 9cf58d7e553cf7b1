% `help pflik` finds the help text beside the module and the module still
% runs. What a user reads in the help and relies on is checked against a
% source that can disagree with it: the error identifiers against those
% the module's sources raise, the fields of INFO against a real second
% output, the header and block tables against the vector pflik_pack
% builds, the errors of pflik_pack against its code. The examples of the
% help text run as written, and a new user's command line (build and host
% folders added, host last) prints the help.
source = getenv('PFLIK_SOURCE_DIR');
binary = getenv('PFLIK_BINARY_DIR');
pflik_tcheck('pflik resolves to the module', ...
             ~isempty(regexp(which('pflik'), 'pflik\.mex$', 'once')), which('pflik'));

text = evalc('help pflik');
% The part of text from the first line containing `from` up to (not
% including) the first later line containing `to`; '' when either is absent.
section = @(text, from, to) regexp(text, ['(?s)[^\n]*' regexptranslate('escape', from) ...
                                          '.*?(?=[^\n]*' regexptranslate('escape', to) ')'], ...
                                   'match', 'once');
names_of = @(tokens) cellfun(@(t) t{1}, tokens, 'UniformOutput', false);
show = @(c) ['{' strjoin(c(:)', ', ') '}'];

% The identifiers the module raises: those named in the gateway and in the
% checks of the input it calls (unpack and the prepared call with its
% preconditions), written out or as constants of pflik/vocabulary.hpp, but
% pflik:internal, which reports a bug, pflik:badCounts, which the counts
% that unpack builds (none negative, n_vars = n_states + n_quad) never
% give, and the refusals of what the module never asks for (a path,
% diagnostics without their arrays).
vocabulary = fileread(fullfile(source, 'include', 'pflik', 'vocabulary.hpp'));
constants = regexp(vocabulary, 'char (k[A-Za-z]+)\[\] = "(pflik:[A-Za-z:]+)"', 'tokens');
constant_names = cellfun(@(t) t{1}, constants, 'UniformOutput', false);
constant_ids = cellfun(@(t) t{2}, constants, 'UniformOutput', false);
raised = {};
gateway = dir(fullfile(source, 'src', 'gateway', '*.*pp'));
for file = [strcat('src/gateway/', {gateway.name}), ...
            {'src/api/unpack.cpp', 'src/api/call.cpp', 'src/steps/preconditions.cpp'}]
    code = fileread(fullfile(source, file{1}));
    raised = [raised, names_of(regexp(code, '"(pflik:[A-Za-z]+)"', 'tokens'))];
    used = names_of(regexp(code, 'id::(k[A-Za-z]+)', 'tokens'));
    [known, at] = ismember(used, constant_names);
    raised = [raised, constant_ids(at(known))];
end
raised = setdiff(unique(raised), {'pflik:internal', 'pflik:badCounts', 'pflik:unsupportedPath', ...
                                  'pflik:badDiagnostics', 'pflik:interrupted'});
errors = section(text, 'Errors (identifier', 'Example (');
listed = unique(names_of(regexp(errors, '(?m)^[ \t]+(pflik:[A-Za-z]+)[ \t]', 'tokens')));
pflik_tcheck('the module raises identifiers', numel(raised) >= 8, show(raised));
pflik_tcheck('help pflik lists every identifier the module raises', ...
             isempty(setdiff(raised, listed)), ['missing ' show(setdiff(raised, listed))]);
pflik_tcheck('help pflik lists only identifiers the module raises', ...
             isempty(setdiff(listed, raised)), ['not raised ' show(setdiff(listed, raised))]);

% The fields of INFO, in order, as the module returns them.
models = pflik_tmodels();
m = models{3};                     % 3 states, 2 quadratic values, 1 series
v = pflik_pack(m);
[~, info] = pflik(v);
described = names_of(regexp(section(text, '[LL, INFO] = PFLIK(V)', 'Where LL(t) is NaN'), ...
                            '(?m)^[ \t]+([a-z_]+)[ \t]{2,}\S', 'tokens'));
pflik_tcheck('help pflik lists the fields of INFO', isequal(described(:), fieldnames(info)), ...
             sprintf('help %s, module %s', show(described), show(fieldnames(info))));

% The header table: position p holds the value its name says, in the
% vector pflik_pack builds (all six values differ for this model).
header = regexp(section(text, 'position  name', 'block  name'), ...
                '(?m)^[ \t]+(\d+)[ \t]+([a-z_]+)[ \t]', 'tokens');
value = struct('seed', m.seed, 'n_particles', m.n_particles, 'n_states', numel(m.trans_const), ...
               'n_quad', numel(m.quad_const), 'n_obs', numel(m.obs_const), ...
               'n_periods', size(m.observations, 1));
ok = numel(header) == 6;
for p = 1:numel(header)
    ok = ok && str2double(header{p}{1}) == p && isfield(value, header{p}{2}) && ...
         v(p) == value.(header{p}{2});
end
pflik_tcheck('help pflik: the header table is the packed header', ok, ...
             show(cellfun(@(t) [t{1} ' ' t{2}], header, 'UniformOutput', false)));

% The block table: block k, filled with the value k, comes k-th after the
% header of the vector pflik_pack builds.
blocks = regexp(section(text, 'block  name', 'Required length'), ...
                '(?m)^[ \t]+(\d+)[ \t]+([a-z_]+)[ \t]', 'tokens');
ok = numel(blocks) == 12;
expected = zeros(0, 1);
for k = 1:numel(blocks)
    name = blocks{k}{2};
    ok = ok && str2double(blocks{k}{1}) == k && isfield(m, name);
    if ok
        m.(name) = k * ones(size(m.(name)));
        expected = [expected; k * ones(numel(m.(name)), 1)];
    end
end
packed = pflik_pack(m);
ok = ok && isequal(packed(7:end), expected);
pflik_tcheck('help pflik: the block table is the packing order', ok, ...
             show(cellfun(@(t) [t{1} ' ' t{2}], blocks, 'UniformOutput', false)));

% pflik_pack's errors: those its code raises, listed in its help.
code = strsplit(fileread(fullfile(source, 'host', 'pflik_pack.m')), sprintf('\n'));
code = strjoin(code(cellfun(@isempty, regexp(code, '^\s*%', 'once'))), sprintf('\n'));
raised = unique(names_of(regexp(code, 'error\(''(pflik:pack:[A-Za-z]+)''', 'tokens')));
listed = unique(names_of(regexp(evalc('help pflik_pack'), '(?m)^[ \t]+(pflik:pack:[A-Za-z]+)[ \t]', ...
                                'tokens')));
pflik_tcheck('pflik_pack raises identifiers', numel(raised) >= 4, show(raised));
pflik_tcheck('help pflik_pack lists exactly the identifiers it raises', isequal(raised, listed), ...
             sprintf('raised %s, listed %s', show(raised), show(listed)));

% The example of the help text runs as written and gives 3 values.
lines = strsplit(text, sprintf('\n'));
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

% The command a new user types, in a fresh Octave, from the source folder,
% prints every line of the help text (host/pflik.m) but its version line,
% which the build folder's copy fills in.
command = sprintf(['cd "%s" && "%s" --no-gui --norc --no-history -q --eval ' ...
                   '"addpath(''%s''); addpath(''%s''); help pflik" 2>&1'], ...
                  source, getenv('PFLIK_OCTAVE'), binary, fullfile(source, 'host'));
[code, out] = system(command);
help_lines = regexp(fileread(fullfile(source, 'host', 'pflik.m')), '(?m)^%[ \t]*(\S[^\n]*?)\s*$', ...
                    'tokens');
help_lines = names_of(help_lines);
help_lines = help_lines(cellfun(@isempty, regexp(help_lines, '^Version:', 'once')));
absent = help_lines(cellfun(@(l) isempty(strfind(out, l)), help_lines));
pflik_tcheck('new user: help pflik prints the help', code == 0 && numel(help_lines) > 50 && ...
             isempty(absent), [sprintf('%d lines absent, first: ', numel(absent)) ...
                               strjoin(absent(1:min(1, end)), '') ' -- ' out(1:min(300, end))]);

pflik_tdone();

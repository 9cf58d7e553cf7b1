% build_pflik, run inside Octave, compiles a module from the listed sources
% with the project's flags into a given folder, with the help text beside
% it naming the version; that module, alone on the path of a fresh Octave,
% gives bit-identical results to the CMake-built one.
source = getenv('PFLIK_SOURCE_DIR');
binary = getenv('PFLIK_BINARY_DIR');
version = getenv('PFLIK_VERSION');
outdir = tempname();
addpath(fullfile(source, 'host'), '-end');   % after the build folder: pflik stays the module
[target, flags] = build_pflik(outdir);
rmpath(fullfile(source, 'host'));
pflik_tcheck('module built', exist(target, 'file') > 0, target);
pflik_tcheck('flags: C++17', ~isempty(strfind(flags, '-std=c++17')), flags);
pflik_tcheck('flags: -O3', ~isempty(regexp(flags, '(^| )-O3( |$)', 'once')), flags);
pflik_tcheck('flags: no contraction', ~isempty(strfind(flags, '-ffp-contract=off')), flags);
pflik_tcheck('flags: no fast-math or FMA', ...
             isempty(regexp(flags, '-ffast-math|-Ofast|-mfma|-march|-ffp-contract=(fast|on)', 'once')), ...
             flags);
pflik_tcheck('help text copied beside it', exist(fullfile(outdir, 'pflik.m'), 'file') == 2);
for helper = {'pflik_pack.m', 'pflik_pack_pruned.m', 'pflik_simulate_pruned.m', ...
              'pflik_pack_dynare.m', 'pflik_dynare_loglik.m', 'pflik_stream.m'}
    pflik_tcheck([helper{1} ' copied beside it'], exist(fullfile(outdir, helper{1}), 'file') == 2);
end
private = dir(fullfile(source, 'host', 'private', '*.m'));
pflik_tcheck('private helpers exist', numel(private) > 0);
for k = 1:numel(private)
    pflik_tcheck(['private/' private(k).name ' copied beside it'], ...
                 exist(fullfile(outdir, 'private', private(k).name), 'file') == 2);
end
% Both copies of the help text, build_pflik's and the CMake build's, name
% the project's version on their version line.
pflik_tcheck('the version is known', ~isempty(regexp(version, '^\d+\.\d+\.\d+$', 'once')), version);
for copy = {outdir, binary}
    text = fileread(fullfile(copy{1}, 'pflik.m'));
    pflik_tcheck(['help text in ' copy{1} ' names the version'], ...
                 ~isempty(regexp(text, ['(?m)^%   Version: pflik ' regexptranslate('escape', version) '$'], 'once')), ...
                 regexp(text, '(?m)^%   Version:.*$', 'match', 'once'));
end

models = pflik_tmodels();
expected = '';
for i = 1:numel(models)
    expected = [expected, sprintf('%s,', num2hex(pflik(pflik_pack(models{i})))')]; %#ok<AGROW>
end
% and the compiled half of pflik_pack_pruned (private/pruned_pack) on a
% rule of four states, two shocks and three series
pruned = sprintf('%s,', num2hex(pflik_pack_pruned(pflik_tpruned_model(7, 4, 2, 3, 5)))');
script = [tempname() '.m'];
fid = fopen(script, 'w');
fprintf(fid, '%s\n', ...
    'models = pflik_tmodels(); got = '''';', ...
    'for i = 1:numel(models)', ...
    '  got = [got, sprintf(''%s,'', num2hex(pflik(pflik_pack(models{i})))'')];', ...
    'end', ...
    'fprintf(''which=%s\nbits=%s\n'', which(''pflik''), got);', ...
    'fprintf(''pruned=%s\n'', sprintf(''%s,'', num2hex(pflik_pack_pruned(pflik_tpruned_model(7, 4, 2, 3, 5)))''));', ...
    'fprintf(''%s'', evalc(''help pflik''));');
fclose(fid);
command = sprintf('"%s" --no-gui --norc --no-history -q --path "%s" --path "%s" "%s" 2>&1', ...
                  getenv('PFLIK_OCTAVE'), fullfile(source, 'host', 'tests'), outdir, script);
[code, text] = system(command);
delete(script);
pflik_tcheck('fresh Octave ran it', code == 0, text);
pflik_tcheck('fresh Octave used the new module', ...
             ~isempty(strfind(text, ['which=' fullfile(outdir, 'pflik.mex')])), text);
pflik_tcheck('same bits as the CMake module', ~isempty(strfind(text, ['bits=' expected])), text);
pflik_tcheck('private/pruned_pack built', ...
             ~isempty(dir(fullfile(outdir, 'private', 'pruned_pack.mex'))));
pflik_tcheck('the same pruned vector as the CMake build', ...
             ~isempty(strfind(text, ['pruned=' pruned])), text);
pflik_tcheck('help pflik there shows the version', ...
             ~isempty(strfind(text, ['Version: pflik ' version])), text);
confirm_recursive_rmdir(false);
rmdir(outdir, 's');

pflik_tdone();

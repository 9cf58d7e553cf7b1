% build_pflik, run inside Octave, compiles a module from the sources with
% the project's flags into a given folder, with the help text beside it;
% that module, alone on the path of a fresh Octave, gives bit-identical
% results to the CMake-built one.
source = getenv('PFLIK_SOURCE_DIR');
outdir = tempname();
addpath(fullfile(source, 'host'), '-end');   % after the build folder: pflik stays the module
[target, flags] = build_pflik(outdir);
rmpath(fullfile(source, 'host'));
pflik_tcheck('module built', exist(target, 'file') > 0, target);
pflik_tcheck('flags: C++17', ~isempty(strfind(flags, '-std=c++17')), flags);
pflik_tcheck('flags: no contraction', ~isempty(strfind(flags, '-ffp-contract=off')), flags);
pflik_tcheck('flags: no fast-math or FMA', isempty(regexp(flags, '-ffast-math|-Ofast|-mfma|-march', 'once')), flags);
% The canonical lists: the first (gcc and clang) definitions of
% PFLIK_ARITHMETIC_FLAGS and PFLIK_WARNING_FLAGS in the top-level CMakeLists.txt.
cmake_text = fileread(fullfile(source, 'CMakeLists.txt'));
for list = {'PFLIK_ARITHMETIC_FLAGS', 'PFLIK_WARNING_FLAGS'}
    canonical = regexp(cmake_text, ['set\(' list{1} '\s+([^)]*)\)'], 'tokens', 'once');
    pflik_tcheck(['flags: ' list{1} ' found in CMakeLists.txt'], ~isempty(canonical));
    if ~isempty(canonical)
        wanted = strsplit(strtrim(canonical{1}));
        given = strsplit(strtrim(flags));
        missing = wanted(~ismember(wanted, given));
        pflik_tcheck(['flags: every one of ' list{1}], isempty(missing), ...
                     sprintf('missing: %s; flags: %s', strjoin(missing, ' '), flags));
    end
end
pflik_tcheck('help text copied beside it', exist(fullfile(outdir, 'pflik.m'), 'file') == 2);
pflik_tcheck('pflik_pack copied beside it', exist(fullfile(outdir, 'pflik_pack.m'), 'file') == 2);

models = pflik_tmodels();
expected = '';
for i = 1:numel(models)
    expected = [expected, sprintf('%s,', num2hex(pflik(pflik_pack(models{i})))')]; %#ok<AGROW>
end
script = [tempname() '.m'];
fid = fopen(script, 'w');
fprintf(fid, '%s\n', ...
    'models = pflik_tmodels(); got = '''';', ...
    'for i = 1:numel(models)', ...
    '  got = [got, sprintf(''%s,'', num2hex(pflik(pflik_pack(models{i})))'')];', ...
    'end', ...
    'fprintf(''which=%s\nbits=%s\n'', which(''pflik''), got);');
fclose(fid);
command = sprintf('"%s" --no-gui --norc --no-history -q --path "%s" --path "%s" "%s" 2>&1', ...
                  getenv('PFLIK_OCTAVE'), fullfile(source, 'host', 'tests'), outdir, script);
[code, text] = system(command);
delete(script);
pflik_tcheck('fresh Octave ran it', code == 0, text);
pflik_tcheck('fresh Octave used the new module', ...
             ~isempty(strfind(text, ['which=' fullfile(outdir, 'pflik.mex')])), text);
pflik_tcheck('same bits as the CMake module', ~isempty(strfind(text, ['bits=' expected])), text);
confirm_recursive_rmdir(false);
rmdir(outdir, 's');

pflik_tdone();

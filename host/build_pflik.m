function [target, flags] = build_pflik(outdir)
% BUILD_PFLIK  Compile the pflik module from inside MATLAB or Octave.
%
%   BUILD_PFLIK compiles the library sources and the gateway
%   src/gateway/mex_gateway.cpp into the module pflik.mex (Octave, with
%   mkoctfile --mex) or pflik.mexa64 / pflik.mexw64 (MATLAB, with mex), in
%   the folder of this script, and the gateway src/gateway/pruned_gateway.cpp
%   into private/pruned_pack.<the same extension>, the compiled half of
%   pflik_pack_pruned.
%
%   BUILD_PFLIK(OUTDIR) puts the module into OUTDIR instead, together with
%   copies of pflik.m (the help text, which must sit beside the module; the
%   copy names the version of the build) and the packing helpers
%   pflik_pack.m, pflik_pack_pruned.m, pflik_simulate_pruned.m,
%   pflik_pack_dynare.m, pflik_dynare_loglik.m and pflik_stream.m with the
%   private functions they share (the folder
%   private), so that OUTDIR alone on the path is enough.
%
%   [TARGET, FLAGS] = BUILD_PFLIK(...) returns the path of the module and
%   the compiler flags used.
%
%   The sources are those listed in cmake/pflik_sources.txt and the flags
%   those of cmake/pflik_flags.txt, the lists that the CMake build and
%   setup.py read too: C++17, -O3 (as the CMake Release build), no
%   contraction of multiplies and adds into fused multiply-add and no
%   fast-math (-ffp-contract=off -fno-fast-math for gcc, clang and MinGW;
%   /fp:precise for MSVC), warnings -Wall -Wextra -Wpedantic (MSVC: /W4).
%   The results then match the CMake build bit for bit. MATLAB uses its
%   default (separate-complex) API; no -R2018a is needed.
%
%   See also PFLIK, PFLIK_PACK.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if nargin < 1 || isempty(outdir)
    outdir = here;
end
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
if ~exist(fullfile(outdir, 'private'), 'dir')
    mkdir(fullfile(outdir, 'private'));
end

library = library_sources(root);
gateway = fullfile(root, 'src', 'gateway', {'mex_gateway.cpp', 'pruned_gateway.cpp'});
version = project_version(root);
% The library's sources are compiled with its internal headers (src/) as
% well, the gateway with the public ones (include/) only.
options.library = {['-I' fullfile(root, 'include')], ['-I' fullfile(root, 'src')], ...
                   ['-DPFLIK_VERSION=' version]};
options.gateway = {['-I' fullfile(root, 'include')]};
listed = read_flags(root);
options.gnu_flags = strjoin({listed.gnu_standard, listed.gnu_optimization, ...
                             listed.gnu_arithmetic, listed.gnu_warnings}, ' ');
options.msvc_flags = strjoin({listed.msvc_standard, listed.msvc_arithmetic, ...
                              listed.msvc_warnings}, ' ');

objdir = tempname();
mkdir(objdir);
cleanup = onCleanup(@() remove_objects(objdir));
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [target, flags] = build_octave(outdir, library, gateway, options, objdir);
else
    [target, flags] = build_matlab(outdir, library, gateway, options, objdir);
end
clear cleanup;

if ~strcmp(canonical(outdir), canonical(here))
    write_help(fullfile(here, 'pflik.m'), fullfile(outdir, 'pflik.m'), version);
    for helper = {'pflik_pack.m', 'pflik_pack_pruned.m', 'pflik_simulate_pruned.m', ...
                  'pflik_pack_dynare.m', 'pflik_dynare_loglik.m', 'pflik_stream.m'}
        copyfile(fullfile(here, helper{1}), outdir);
    end
    copyfile(fullfile(here, 'private', '*.m'), fullfile(outdir, 'private'));
end
if nargout == 0
    fprintf('built %s\n', target);
    clear target;
end
end

function [target, flags] = build_octave(outdir, library, gateway, options, objdir)
% Compiles each library source into an object file in objdir, then the
% gateways, linked with them, into outdir/pflik.mex and
% outdir/private/pruned_pack.mex, with mkoctfile --mex and GCC's flags in
% CXXFLAGS (restored afterwards).
target = fullfile(outdir, 'pflik.mex');
flags = options.gnu_flags;
saved = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', saved));
setenv('CXXFLAGS', flags);
objects = cell(1, numel(library));
for i = 1:numel(library)
    [~, name] = fileparts(library{i});
    objects{i} = fullfile(objdir, [name '.o']);
    run_mkoctfile('--mex', '-c', '-o', objects{i}, options.library{:}, library{i});
end
run_mkoctfile('--mex', '-o', target, options.gateway{:}, gateway{1}, objects{:});
run_mkoctfile('--mex', '-o', fullfile(outdir, 'private', 'pruned_pack.mex'), ...
              options.gateway{:}, gateway{2}, objects{:});
end

function run_mkoctfile(varargin)
% mkoctfile with the arguments given; an error with its output when it fails.
[output, status] = mkoctfile(varargin{:});
if status ~= 0
    error('pflik:build:failed', 'mkoctfile failed:\n%s', output);
end
end

function [target, flags] = build_matlab(outdir, library, gateway, options, objdir)
% Compiles the library sources into object files in objdir with mex -c,
% then the gateways, linked with them, into outdir/pflik.<mexext> and
% outdir/private/pruned_pack.<mexext>; the flags
% are MSVC's or GCC's, as the selected compiler needs.
config = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(config)
    error('pflik:build:noCompiler', 'no C++ compiler selected; run mex -setup C++');
end
if ~isempty(strfind(lower(config(1).Manufacturer), 'microsoft'))
    flags = options.msvc_flags;
    option = ['COMPFLAGS=$COMPFLAGS ' flags];
else
    flags = options.gnu_flags;
    option = ['CXXFLAGS=$CXXFLAGS ' flags];
end
mex('-c', '-outdir', objdir, option, options.library{:}, library{:});
found = [dir(fullfile(objdir, '*.o')); dir(fullfile(objdir, '*.obj'))];
if numel(found) ~= numel(library)
    error('pflik:build:failed', 'mex -c made %d object files in %s for %d sources', ...
          numel(found), objdir, numel(library));
end
objects = fullfile(objdir, {found.name});
mex('-outdir', outdir, '-output', 'pflik', option, options.gateway{:}, gateway{1}, objects{:});
mex('-outdir', fullfile(outdir, 'private'), '-output', 'pruned_pack', option, ...
    options.gateway{:}, gateway{2}, objects{:});
target = fullfile(outdir, ['pflik.' mexext()]);
end

function remove_objects(objdir)
% Deletes the object files of a build and their folder.
delete(fullfile(objdir, '*'));
rmdir(objdir);
end

function v = project_version(root)
% The version of project(pflik VERSION ...) in the top-level CMakeLists.txt.
text = fileread(fullfile(root, 'CMakeLists.txt'));
v = regexp(text, 'project\(pflik\s+VERSION\s+([0-9.]+)', 'tokens', 'once');
if isempty(v)
    error('pflik:build:noVersion', 'no project(pflik VERSION ...) in %s', ...
          fullfile(root, 'CMakeLists.txt'));
end
v = v{1};
end

function files = library_sources(root)
% The library's sources: the paths under src/ that cmake/pflik_sources.txt
% lists.
list_file = fullfile(root, 'cmake', 'pflik_sources.txt');
files = {};
for line = list_lines(list_file)
    path = fullfile(root, 'src', line{1});
    if exist(path, 'file') ~= 2
        error('pflik:build:noSource', '%s names %s, which does not exist', list_file, path);
    end
    files{end + 1} = path; %#ok<AGROW>
end
if isempty(files)
    error('pflik:build:noSource', '%s lists no sources', list_file);
end
end

function flags = read_flags(root)
% The settings "name = flags" of cmake/pflik_flags.txt, as a struct of
% strings.
list_file = fullfile(root, 'cmake', 'pflik_flags.txt');
flags = struct();
for line = list_lines(list_file)
    parts = regexp(line{1}, '^([a-z_]+) *= *(.*)$', 'tokens', 'once');
    if isempty(parts)
        error('pflik:build:badFlags', '%s: not of the form "name = flags": %s', ...
              list_file, line{1});
    end
    flags.(parts{1}) = parts{2};
end
for name = {'gnu_standard', 'gnu_optimization', 'gnu_arithmetic', 'gnu_warnings', ...
            'msvc_standard', 'msvc_arithmetic', 'msvc_warnings'}
    if ~isfield(flags, name{1})
        error('pflik:build:badFlags', '%s sets no %s', list_file, name{1});
    end
end
end

function lines = list_lines(list_file)
% The lines of a list file, trimmed, without blank lines and comments (#).
lines = strtrim(strsplit(fileread(list_file), {sprintf('\n'), sprintf('\r')}));
lines = lines(~cellfun(@isempty, lines));
lines = lines(cellfun(@(l) l(1) ~= '#', lines));
end

function write_help(source, target, version)
% Copies the help text, its line "%   Version: ..." naming the version.
text = fileread(source);
pattern = '^%   Version:[^\r\n]*$';
if numel(regexp(text, pattern, 'lineanchors')) ~= 1
    error('pflik:build:noVersion', '%s must have exactly one line "%%   Version: ..."', source);
end
text = regexprep(text, pattern, ['%   Version: pflik ' version], 'lineanchors');
fid = fopen(target, 'w');
if fid < 0
    error('pflik:build:cannotWrite', 'cannot write %s', target);
end
fwrite(fid, text);
fclose(fid);
end

function p = canonical(p)
% An absolute form of folder p, for comparison.
old = pwd();
cd(p);
p = pwd();
cd(old);
end

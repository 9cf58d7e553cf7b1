function [target, flags] = build_pflik(outdir)
% BUILD_PFLIK  Compile the pflik module from inside MATLAB or Octave.
%
%   BUILD_PFLIK compiles the library sources under src/ (all but the
%   command-line runner) and the gateway src/gateway/mex_gateway.cpp into
%   the module pflik.mex (Octave, with mkoctfile --mex) or pflik.mexa64 /
%   pflik.mexw64 (MATLAB, with mex), in the folder of this script.
%
%   BUILD_PFLIK(OUTDIR) puts the module into OUTDIR instead, together with
%   copies of pflik.m (the help text, which must sit beside the module) and
%   pflik_pack.m, so that OUTDIR alone on the path is enough.
%
%   [TARGET, FLAGS] = BUILD_PFLIK(...) returns the path of the module and
%   the compiler flags used.
%
%   Flags: C++17, -O3 (as the CMake Release build; with GCC 12 at -O2 the
%   batched kernels run about half as fast, with the same bits), and the
%   project's arithmetic and warning flags:
%   no contraction of multiplies and adds into fused multiply-add and no
%   fast-math (-ffp-contract=off -fno-fast-math for gcc, clang and MinGW;
%   /fp:precise for MSVC, whose default x64 target has no FMA
%   instructions), warnings -Wall -Wextra -Wpedantic (MSVC: /W4). The
%   results then match the CMake build bit for bit. MATLAB uses its
%   default (separate-complex) API; no -R2018a is needed.
%
%   The canonical lists are PFLIK_ARITHMETIC_FLAGS and PFLIK_WARNING_FLAGS
%   in the top-level CMakeLists.txt (carried by its interface target
%   pflik_flags, and handed to mkoctfile by host/CMakeLists.txt); the flags
%   below copy them and must change with them.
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

sources = library_sources(fullfile(root, 'src'));
includes = {['-I' fullfile(root, 'include')], ['-I' fullfile(root, 'src')], ...
            ['-DPFLIK_VERSION=' project_version(root)]};
% A copy of PFLIK_ARITHMETIC_FLAGS and PFLIK_WARNING_FLAGS of the top-level
% CMakeLists.txt, after -std=c++17 -O3 as host/CMakeLists.txt gives them.
gnu_flags = '-std=c++17 -O3 -ffp-contract=off -fno-fast-math -Wall -Wextra -Wpedantic';
msvc_flags = '/std:c++17 /fp:precise /W4';

if exist('OCTAVE_VERSION', 'builtin') ~= 0
    target = fullfile(outdir, 'pflik.mex');
    flags = gnu_flags;
    saved = getenv('CXXFLAGS');
    setenv('CXXFLAGS', flags);
    try
        [output, status] = mkoctfile('--mex', '-o', target, includes{:}, sources{:});
    catch err
        setenv('CXXFLAGS', saved);
        rethrow(err);
    end
    setenv('CXXFLAGS', saved);
    if status ~= 0
        error('pflik:build:failed', 'mkoctfile failed:\n%s', output);
    end
else
    config = mex.getCompilerConfigurations('C++', 'Selected');
    if isempty(config)
        error('pflik:build:noCompiler', 'no C++ compiler selected; run mex -setup C++');
    end
    if ~isempty(strfind(lower(config(1).Manufacturer), 'microsoft'))
        flags = msvc_flags;
        option = ['COMPFLAGS=$COMPFLAGS ' flags];
    else
        flags = gnu_flags;
        option = ['CXXFLAGS=$CXXFLAGS ' flags];
    end
    mex('-outdir', outdir, '-output', 'pflik', option, includes{:}, sources{:});
    target = fullfile(outdir, ['pflik.' mexext()]);
end

if ~strcmp(canonical(outdir), canonical(here))
    copyfile(fullfile(here, 'pflik.m'), outdir);
    copyfile(fullfile(here, 'pflik_pack.m'), outdir);
end
if nargout == 0
    fprintf('built %s\n', target);
    clear target;
end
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

function files = library_sources(src)
% The .cpp files under src/, the command-line runner excepted, sorted.
files = {};
folders = {src};
while ~isempty(folders)
    folder = folders{1};
    folders(1) = [];
    entries = dir(folder);
    for i = 1:numel(entries)
        name = entries(i).name;
        path = fullfile(folder, name);
        if entries(i).isdir
            if ~any(strcmp(name, {'.', '..', 'cli'}))
                folders{end + 1} = path; %#ok<AGROW>
            end
        elseif numel(name) > 4 && strcmp(name(end - 3:end), '.cpp')
            files{end + 1} = path; %#ok<AGROW>
        end
    end
end
files = sort(files);
end

function p = canonical(p)
% An absolute form of folder p, for comparison.
old = pwd();
cd(p);
p = pwd();
cd(old);
end

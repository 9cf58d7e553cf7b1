function pflik_tdynare_start()
% PFLIK_TDYNARE_START  Puts Dynare's MATLAB folder on the path: the folder
% in the environment variable PFLIK_DYNARE, else a dynare.m already on the
% path, else Debian's /usr/lib/dynare/matlab. Without Dynare it prints why
% the test script did not run and exits Octave with status 77, which CTest
% reports as a skipped test.
folder = getenv('PFLIK_DYNARE');
if isempty(folder) && exist('dynare', 'file')
    folder = fileparts(which('dynare'));
end
if isempty(folder)
    folder = '/usr/lib/dynare/matlab';
end
if ~exist(fullfile(folder, 'dynare.m'), 'file')
    fprintf(['SKIP: Dynare not found (no dynare.m in %s; set PFLIK_DYNARE or run ' ...
             'tools/install-deps dynare): the Dynare tests did not run\n'], folder);
    exit(77);
end
addpath(folder);
end

function [M, options, oo, folder] = pflik_tdynare_run(name, varargin)
% PFLIK_TDYNARE_RUN  Runs Dynare on host/tests/dynare/NAME.mod (extra
% arguments, e.g. '-Dkalman', go to the dynare command) in a temporary
% folder of this Octave process, FOLDER, its printout captured, and returns
% Dynare's globals M_, options_ and oo_ afterwards. The folder stays on
% the path, where Dynare's routines find the model's generated files.
persistent work
if isempty(work)
    work = tempname();
    mkdir(work);
    addpath(work);
end
source = fullfile(fileparts(mfilename('fullpath')), 'dynare', [name '.mod']);
copyfile(source, work);
here = pwd();
cd(work);
try
    evalc(strjoin([{'dynare', name, 'noclearall', 'nolog'}, varargin], ' '));
catch err
    cd(here);
    rethrow(err);
end
cd(here);
global M_ options_ oo_
M = M_;
folder = work;
options = options_;
oo = oo_;
end

function kb = pflik_tresident()
% PFLIK_TRESIDENT  The resident memory of this Octave process in kB (VmRSS
% in /proc/self/status); NaN where the system does not report it.
kb = str2double(regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once'));
end

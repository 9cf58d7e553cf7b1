function pflik_tflat(calls, before, after)
% PFLIK_TFLAT  Prints the resident memory (kB, from pflik_tresident) before
% and after `calls` calls, and checks that it grew by at most 2048 kB: far
% less than a copy of an input, a result or a message kept per call.
fprintf('%d calls: VmRSS %d kB -> %d kB\n', calls, before, after);
pflik_tcheck(sprintf('%d calls: resident memory flat', calls), after - before <= 2048, ...
             sprintf('VmRSS %d kB -> %d kB', before, after));
end

function u = pflik_stream(v)
% PFLIK_STREAM  The uniforms that PFLIK draws for a packed vector.
%
%   U = PFLIK_STREAM(V) returns, as a real double column, the uniforms of
%   the random stream that PFLIK(V) seeds from V (its first element) and
%   draws: n_states*n_particles*(n_periods+1) + n_periods values, each in
%   the open interval (0, 1), in stream order: the n_states draws of
%   particle 1, 2, ... of the initial cloud, then for each period the
%   n_states draws of every particle in turn followed by that period's one
%   resampling draw. The draws of particle j in a period are the uniforms
%   of its n_states shocks; resampling uses one uniform per period.
%
%   PFLIK(V, 'uniforms', U) runs the filter on U instead of the seeded
%   stream, so PFLIK(V, 'uniforms', PFLIK_STREAM(V)) gives the bits of
%   PFLIK(V), with or without INFO, on every thread count and with
%   'resample' 'index' or 'hilbert'. Changing U (e.g. replacing the shocks
%   of some particles) changes LL accordingly; the seed of V plays no part
%   in a call with 'uniforms'.
%
%   Standard normal scores Z turn into such uniforms by
%     u = 0.5 * erfc(-z / sqrt(2));
%   and the uniforms back into normal scores by z = -sqrt(2) * erfcinv(2 * u).
%
%   V is checked as PFLIK checks it and raises the same errors (see HELP
%   PFLIK); a stream too long for this machine's memory raises
%   pflik:outOfMemory.
%
%   Example:
%     v = pflik_pack(m);                      % m as in HELP PFLIK
%     u = pflik_stream(v);
%     isequal(pflik(v, 'uniforms', u), pflik(v))   % true
%
%   See also PFLIK, PFLIK_PACK.
if nargin ~= 1
    error('pflik:nargin', 'pflik_stream takes one input, the packed vector: u = pflik_stream(v)');
end
u = pflik(v, 'stream');
end

function [threads, cost, candidates] = choose_threads(v, candidates, calls)
% CHOOSE_THREADS  The fastest thread count for calls of PFLIK on one input.
%
%   THREADS = CHOOSE_THREADS(V) times PFLIK(V, 'threads', N) for N = 1, 2
%   and 4 (those not above the number of cores) and returns the fastest N.
%   Every thread count gives the same bits, so the choice changes only the
%   speed. Threads help one chain of long calls; on a busy machine, or for
%   short calls, one thread is often the fastest.
%
%   THREADS = CHOOSE_THREADS(V, CANDIDATES, CALLS) times the thread counts
%   in CANDIDATES, CALLS calls each (default 5) after one warm-up call; a
%   count whose warm-up call takes more than 3 times the best time so far
%   is not timed further.
%   [THREADS, COST, CANDIDATES] = CHOOSE_THREADS(...) also returns the
%   seconds per call of each candidate, and the candidates timed.
%
%   Example:
%     v = pflik_pack(demo_model(100, 7));
%     [threads, cost] = choose_threads(v, [1, 2, 4, 8]);
%     ll = pflik(v, 'threads', threads);
%
%   See also PFLIK, ESTIMATE.

if nargin < 2 || isempty(candidates)
    candidates = [1, 2, 4];
    if exist('nproc', 'builtin') || exist('nproc', 'file')
        candidates = candidates(candidates <= max(1, nproc()));
    end
end
if nargin < 3
    calls = 5;
end
cost = inf(size(candidates));
for i = 1:numel(candidates)
    % The warm-up call (threads started, memory touched) is timed too: a
    % count more than 3 times slower than the best so far is not timed on.
    started = tic;
    pflik(v, 'threads', candidates(i));
    first = toc(started);
    if first > 3 * min(cost)
        cost(i) = first;
        continue;
    end
    started = tic;
    for k = 1:calls
        pflik(v, 'threads', candidates(i));
    end
    cost(i) = toc(started) / calls;
end
[~, best] = min(cost);
threads = candidates(best);
end

function [loglik, watch] = thread_watch(i, theta, seconds, watch)
% THREAD_WATCH  Chooses a chain's thread count again when its calls go slower than timed.
%
%   [LOGLIK, WATCH] = THREAD_WATCH(I, THETA, SECONDS, WATCH) is an
%   every_tenth hook of PMMH_CHAIN: when the last tenth of the run took
%   SECONDS per iteration, more than 1.5 times WATCH.promised (the seconds
%   per call CHOOSE_THREADS measured) and the chain uses more than one
%   thread, it times WATCH.candidates again (3 calls each) on
%   WATCH.packed(THETA), prints the new timing and returns
%   WATCH.loglik_with(threads) with the new choice in WATCH.threads and
%   WATCH.promised; otherwise LOGLIK = [] and WATCH unchanged. Every thread
%   count gives the same bits, so only the speed changes. I is not used.
%
%   See also PMMH_CHAIN, CHOOSE_THREADS, ESTIMATE.

loglik = [];
if watch.threads > 1 && seconds > 1.5 * watch.promised
    [watch.threads, cost] = choose_threads(watch.packed(theta), watch.candidates, 3);
    watch.promised = min(cost);
    fprintf('  slower than timed: %s ms with %s threads; using %d\n', ...
            mat2str(round(1e4 * cost) / 10), mat2str(watch.candidates), watch.threads);
    loglik = watch.loglik_with(watch.threads);
end
end

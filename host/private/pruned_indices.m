function idx = pruned_indices(x, name, n_y)
% PRUNED_INDICES  The vector x as a column of indices, each an integer in
% 1..n_y and none equal to an earlier one; else pflik:pack:badValue naming
% the first that is not (NaN and infinities are not integers).
idx = reshape(x, [], 1);
for k = 1:numel(idx)
    i = idx(k);
    if ~(isfinite(i) && i == fix(i) && i >= 1 && i <= n_y)
        error('pflik:pack:badValue', ...
              '%s must hold integers from 1 to %d (rows of g_x), got %s at element %d (1-based)', ...
              name, n_y, pruned_number(i), k);
    end
    first = find(idx(1:k - 1) == i, 1);
    if ~isempty(first)
        error('pflik:pack:badValue', ...
              '%s must not repeat an index, got %d at elements %d and %d (1-based)', name, i, ...
              first, k);
    end
end
end

function pruned_finite(x, name, vector)
% PRUNED_FINITE  pflik:pack:badValue naming the first NaN or infinity of x
% (in column-major order) and where it is: the element of a vector
% (vector true), else the row and column; nothing when x is finite or
% empty.
bad = find(~isfinite(x), 1);
if isempty(bad)
    return;
end
if vector
    where = sprintf('element %d', bad);
else
    [r, c] = ind2sub(size(x), bad);
    where = sprintf('row %d, column %d', r, c);
end
error('pflik:pack:badValue', '%s must be finite, got %s at %s (1-based)', name, ...
      pruned_number(x(bad)), where);
end

function x = pruned_matrix(x, name, rows, cols, symbolic)
% PRUNED_MATRIX  x as a finite rows x cols matrix: pflik:pack:badShape
% unless it has that size (any empty array, returned as zeros(rows, cols),
% when that has no elements), pflik:pack:badValue for a NaN or infinity.
if rows * cols == 0 && isempty(x)
    x = zeros(rows, cols);
    return;
end
if ndims(x) ~= 2 || size(x, 1) ~= rows || size(x, 2) ~= cols
    error('pflik:pack:badShape', '%s must be %d x %d (%s), got %s', name, rows, cols, ...
          symbolic, pruned_shape(x));
end
pruned_finite(x, name, false);
end

function t = pruned_shape(x)
% PRUNED_SHAPE  The size of x as the messages write it: 'r x c' (or
% 'r x c x p ...').
t = sprintf('%d x ', size(x));
t = t(1:end - 3);
end

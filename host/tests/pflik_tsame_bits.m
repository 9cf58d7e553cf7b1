function same = pflik_tsame_bits(a, b)
% PFLIK_TSAME_BITS  True when a and b have the same size and every element
% has the same bits (num2hex); NaN matches NaN of any sign or payload.
same = isequal(size(a), size(b)) && isa(a, 'double') && isa(b, 'double');
if same && ~isempty(a)
    na = isnan(a(:));
    nb = isnan(b(:));
    same = isequal(na, nb) && isequal(num2hex(a(~na)), num2hex(b(~nb)));
end
end

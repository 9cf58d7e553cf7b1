function w = pflik_tset(w, p, x)
% PFLIK_TSET  The vector w with element p replaced by x.
w(p) = x;
end

% A leak check, not a timing test: after warm-up rounds, a further round of
% 10,000 calls, successful and rejected ones, leaves the resident memory
% of the Octave process (VmRSS in /proc/self/status) where it was, within
% 512 kB: half of what a leak of 100 bytes per call would add, far below a
% leaked workspace, result or message per call. The rounds run the same
% statements, so the interpreter's and allocator's own first-use growth
% falls into the warm-up rounds; glibc's heap settles only after some
% 40,000 calls of this size, so four rounds warm up.
tolerance_kb = 512;
rounds = 5;

models = pflik_tmodels();
v = pflik_pack(models{1});           % 64 particles, 5 periods
good = pflik(v);
short = v(1:end - 1);
growth = zeros(rounds, 2);
same = true;
rejected = 0;
for r = 1:rounds
    before = pflik_tresident();
    for k = 1:10000
        ll = pflik(v);
        same = same && isequal(ll, good);
    end
    middle = pflik_tresident();
    for k = 1:5000
        try
            pflik(short);
        catch
            rejected = rejected + 1;
        end
        try
            pflik(single(v));
        catch
            rejected = rejected + 1;
        end
    end
    growth(r, :) = [middle - before, pflik_tresident() - middle];
end
fprintf('VmRSS growth per round (kB), calls: %s; rejections: %s\n', ...
        mat2str(growth(:, 1)'), mat2str(growth(:, 2)'));
pflik_tcheck('50,000 calls: results unchanged', same);
pflik_tcheck('50,000 rejections raised', rejected == 50000);
pflik_tcheck('10,000 calls: resident memory flat', growth(end, 1) <= tolerance_kb, ...
             sprintf('grew by %d kB', growth(end, 1)));
pflik_tcheck('10,000 rejections: resident memory flat', growth(end, 2) <= tolerance_kb, ...
             sprintf('grew by %d kB', growth(end, 2)));

pflik_tdone();

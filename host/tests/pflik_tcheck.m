function ok = pflik_tcheck(name, ok, detail)
% PFLIK_TCHECK  Records one check of a host test script: prints a FAIL line
% (with the detail text, when given) when ok is false and counts the outcome.
global PFLIK_TEST_PASSED PFLIK_TEST_FAILED
if isempty(PFLIK_TEST_PASSED)
    PFLIK_TEST_PASSED = 0;
    PFLIK_TEST_FAILED = 0;
end
ok = isequal(ok, true) || (islogical(ok) && ~isempty(ok) && all(ok(:)));
if ok
    PFLIK_TEST_PASSED = PFLIK_TEST_PASSED + 1;
else
    PFLIK_TEST_FAILED = PFLIK_TEST_FAILED + 1;
    if nargin < 3
        detail = '';
    end
    fprintf('FAIL %s %s\n', name, detail);
end
end

function pflik_tdone()
% PFLIK_TDONE  Prints the closing line "N passed, M failed" of a host test
% script and exits Octave with status 1 when a check failed (0 otherwise).
global PFLIK_TEST_PASSED PFLIK_TEST_FAILED
if isempty(PFLIK_TEST_PASSED)
    PFLIK_TEST_PASSED = 0;
    PFLIK_TEST_FAILED = 0;
end
fprintf('%d passed, %d failed\n', PFLIK_TEST_PASSED, PFLIK_TEST_FAILED);
if PFLIK_TEST_PASSED == 0 || PFLIK_TEST_FAILED > 0
    exit(1);
end
exit(0);
end

function pflik_tpruned_refused(name, fn, c)
% PFLIK_TPRUNED_REFUSED  Checks that fn() raises the error of the fault
% case c of pflik_tpruned_cases: its identifier and its Octave message
% (pflik_tpruned_message), the whole of it or, ending in '...', its
% beginning.
err = pflik_texpect_error(name, fn, c.identifier);
if isempty(err)
    return;
end
expected = pflik_tpruned_message(c);
if numel(expected) > 3 && strcmp(expected(end - 2:end), '...')
    same = strncmp(err.message, expected(1:end - 3), numel(expected) - 3);
else
    same = strcmp(err.message, expected);
end
pflik_tcheck([name ': message'], same, sprintf('got "%s", expected "%s"', err.message, expected));
end

function err = pflik_texpect_error(name, fn, identifier, fragment)
% PFLIK_TEXPECT_ERROR  Calls fn() and checks that it raises an error with
% this identifier and, when fragment is given and not empty, a message
% containing fragment. Returns the caught error (or [] when none).
err = [];
try
    fn();
catch caught
    err = caught;
end
if isempty(err)
    pflik_tcheck(name, false, sprintf('expected error %s, none raised', identifier));
    return;
end
pflik_tcheck([name ' identifier'], strcmp(err.identifier, identifier), ...
             sprintf('expected %s, got %s: %s', identifier, err.identifier, err.message));
if nargin >= 4 && ~isempty(fragment)
    pflik_tcheck([name ' message'], ~isempty(strfind(err.message, fragment)), ...
                 sprintf('message "%s" lacks "%s"', err.message, fragment));
end
end

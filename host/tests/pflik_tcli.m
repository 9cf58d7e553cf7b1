function [ll, status, text] = pflik_tcli(v)
% PFLIK_TCLI  Runs pflik-cli (path in the environment variable PFLIK_CLI)
% on the vector v, written with 17 significant digits, and returns its
% values as a column (read back exactly), its exit status and its output.
cli = getenv('PFLIK_CLI');
if isempty(cli)
    error('pflik:test:noCli', 'PFLIK_CLI is not set');
end
file = [tempname() '.txt'];
fid = fopen(file, 'w');
fprintf(fid, '%.17g\n', v);
fclose(fid);
[status, text] = system(sprintf('"%s" "%s" 2>&1', cli, file));
delete(file);
ll = zeros(0, 1);
if status == 0
    ll = str2double(strsplit(strtrim(text), sprintf('\n')))';
    if isempty(strtrim(text))
        ll = zeros(0, 1);
    end
end
end

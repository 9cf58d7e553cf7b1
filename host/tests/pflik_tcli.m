function [ll, status, text] = pflik_tcli(v, options)
% PFLIK_TCLI  Runs pflik-cli (path in the environment variable PFLIK_CLI)
% on the vector v, written with 17 significant digits, and returns its
% values as a column (read back exactly), its exit status and its output.
% PFLIK_TCLI(V, OPTIONS) passes the text OPTIONS (e.g. '--diagnostics')
% before the file; LL is then meaningful only for one value per line.
if nargin < 2
    options = '';
end
cli = getenv('PFLIK_CLI');
if isempty(cli)
    error('pflik:test:noCli', 'PFLIK_CLI is not set');
end
file = [tempname() '.txt'];
fid = fopen(file, 'w');
fprintf(fid, '%.17g\n', v);
fclose(fid);
[status, text] = system(sprintf('"%s" %s "%s" 2>&1', cli, options, file));
delete(file);
ll = zeros(0, 1);
if status == 0
    ll = str2double(strsplit(strtrim(text), sprintf('\n')))';
    if isempty(strtrim(text))
        ll = zeros(0, 1);
    end
end
end

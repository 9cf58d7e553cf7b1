% examples/dynare/estimate_dynare.m runs end to end in its quick mode, in
% a fresh Octave with the build folder and Dynare on the path: it prints
% the time per call split into Dynare's solution and pflik's filter and
% the chain's progress lines, writes its PNG, and its results hold up:
% Dynare's first-order estimate lies within 4 of its standard errors of
% the true values, the chain moved and stayed in the prior's support.
% Skipped when Dynare is not installed.
pflik_tdynare_start();
source = getenv('PFLIK_SOURCE_DIR');
binary = getenv('PFLIK_BINARY_DIR');
octave = getenv('PFLIK_OCTAVE');
outdir = tempname();
mkdir(outdir);
results = fullfile(outdir, 'dynare_result.mat');
command = sprintf(['"%s" --no-gui --norc --no-history -q --path "%s" --path "%s" --eval ' ...
                   '"quick = true; outdir = ''%s''; run(''%s''); save(''-mat7-binary'', ' ...
                   '''%s'', ''dynare_result'');" 2>&1'], octave, binary, ...
                  fileparts(which('dynare')), outdir, ...
                  fullfile(source, 'examples', 'dynare', 'estimate_dynare.m'), results);
[code, text] = system(command);
pflik_tcheck('estimate_dynare.m runs', code == 0, text);
pflik_tcheck('the time per call, split', ~isempty(regexp(text, ['per call at N = 300: ' ...
             'Dynare''s solution [0-9.]+ ms, pflik''s filter [0-9.]+ ms'], 'once')), text);
pflik_tcheck('progress lines', ~isempty(strfind(text, 'iteration    60 / 60')), text);
file = fullfile(outdir, 'estimate_dynare.png');
pflik_tcheck('the figure reported', ~isempty(strfind(text, ['wrote ' file])), text);
fid = fopen(file, 'r');
signature = [];
if fid >= 0
    signature = fread(fid, 8, 'uint8=>double')';
    fclose(fid);
end
pflik_tcheck('the figure is a PNG', isequal(signature, [137 80 78 71 13 10 26 10]));
if exist(results, 'file')
    r = load(results).dynare_result;
    pflik_tcheck('Dynare''s first-order estimate near the truth', ...
                 all(abs(r.kalman_mode - r.truth) <= 4 * r.kalman_sd) && all(r.kalman_sd > 0), ...
                 sprintf('%s (sd %s)', mat2str(r.kalman_mode, 4), mat2str(r.kalman_sd, 3)));
    pflik_tcheck('the chain moved and stayed in the support', r.acceptance > 0 && ...
                 r.acceptance < 1 && all(r.draws(:, 1) > 0.2 & r.draws(:, 1) < 10) && ...
                 all(r.draws(:, 2) > 0 & r.draws(:, 2) < 0.999));
    pflik_tcheck('both parts of a call timed', r.seconds_solution > 0 && r.seconds_filter > 0);
else
    pflik_tcheck('the results saved', false, text);
end
pflik_tdone();

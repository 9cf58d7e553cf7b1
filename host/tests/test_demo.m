% examples/demo.m runs with the build folder on the path and prints a table
% of the 50 per-period contributions whose total is sum(ll); the data come
% from the quadratic model, which fits them better than the same model
% without its quadratic block.
demo = fullfile(getenv('PFLIK_SOURCE_DIR'), 'examples', 'demo.m');
clear ll;
text = evalc('run(demo)');
pflik_tcheck('demo left ll', exist('ll', 'var') == 1 && isequal(size(ll), [50, 1]) && ...
             all(isfinite(ll)));
rows = regexp(text, '(?m)^\s*(\d+)\s+\S+\s+\S+\s+(\S+)\s+(\S+)\s*$', 'tokens');
pflik_tcheck('table has 50 rows', numel(rows) == 50, text);
if numel(rows) == 50
    printed = cellfun(@(r) str2double(r{2}), rows)';
    pflik_tcheck('table shows ll(t)', max(abs(printed - ll)) <= 5e-7);
    pflik_tcheck('table rows numbered 1..50', isequal(cellfun(@(r) str2double(r{1}), rows), 1:50));
end
total = regexp(text, 'sum over 50 periods\): (\S+)', 'tokens', 'once');
pflik_tcheck('total printed is sum(ll)', ~isempty(total) && ...
             strcmp(total{1}, sprintf('%.10f', sum(ll))), text);
without = regexp(text, 'without the quadratic block:\s+(\S+)', 'tokens', 'once');
pflik_tcheck('quadratic block matters', ~isempty(without) && ...
             str2double(without{1}) < sum(ll) - 1, text);
again = regexp(text, 'same call again \(bit-identical\):\s+(\S+)', 'tokens', 'once');
pflik_tcheck('repeat identical', ~isempty(again) && strcmp(again{1}, total{1}), text);

pflik_tdone();

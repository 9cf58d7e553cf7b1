% The options 'proposal', 'iterations' and 'defensive'. The guided proposal
% gives the runner's digits, the same bits on every thread count, with the
% names and values in any case and in any order, and with the module's
% stream supplied; its settings change its results and the bootstrap's do
% not; bad values are refused with the option and the value named, and the
% session stays sound.
models = pflik_tmodels();
m = models{2};
v = pflik_pack(m);
good = pflik(v);

guided = pflik(v, 'proposal', 'guided');
pflik_tcheck('guided: finite, other results than the bootstrap', ...
             all(isfinite(guided)) && any(guided ~= good));
same = {
    'names and values in any case',  {'PROPOSAL', 'Guided', 'Iterations', 1, 'DEFENSIVE', 0}
    'on 4 threads',                  {'threads', 4, 'proposal', 'guided'}
    'on every core',                 {'proposal', 'guided', 'threads', 0}
    'with its stream supplied',      {'uniforms', pflik_stream(v), 'proposal', 'guided'}
    'a repeated name keeps the last', {'proposal', 'bootstrap', 'proposal', 'guided'}
};
for i = 1:rows(same)
    args = same{i, 2};
    pflik_tcheck(['guided ' same{i, 1}], pflik_tsame_bits(pflik(v, args{:}), guided));
end
pflik_tcheck('bootstrap named: the default''s bits, whatever the guided settings', ...
             pflik_tsame_bits(pflik(v, 'proposal', 'bootstrap', 'iterations', 3, ...
                                    'defensive', 0.5), good));
[ll, info] = pflik(v, 'proposal', 'guided', 'resample', 'hilbert');
pflik_tcheck('guided with info and hilbert order', numel(ll) == numel(good) && ...
             all(isfinite(ll)) && all(info.ess >= 1));
for setting = {{'iterations', 0}, {'iterations', 3}, {'defensive', 0.25}}
    got = pflik(v, 'proposal', 'guided', setting{1}{:});
    pflik_tcheck(sprintf('guided %s %g: other results', setting{1}{:}), any(got ~= guided));
end
if ~isempty(getenv('PFLIK_CLI'))
    [cli, status] = pflik_tcli(v, '--proposal guided --iterations 2 --defensive 0.125');
    pflik_tcheck('guided: the runner''s digits', status == 0 && pflik_tsame_bits(cli, ...
                 pflik(v, 'proposal', 'guided', 'iterations', 2, 'defensive', 0.125)));
end

bad_options = {
    'unknown proposal',      {'proposal', 'guide'},      'must be ''bootstrap'' or ''guided'', got ''guide'''
    'proposal not a name',   {'proposal', 1},            'got a 1 x 1 double array'
    'iterations too many',   {'iterations', 4},          'option ''iterations'' must be a whole number from 0 to 3, got 4'
    'iterations negative',   {'iterations', -1},         'got -1'
    'iterations fractional', {'iterations', 1.5},        'got 1.5'
    'iterations a vector',   {'iterations', [1 2]},      'got a 1 x 2 double array'
    'defensive one',         {'defensive', 1},           'option ''defensive'' must be a number a with 0 <= a < 1, got 1'
    'defensive negative',    {'defensive', -0.5},        'got -0.5'
    'defensive NaN',         {'defensive', NaN},         'got NaN'
    'defensive text',        {'defensive', '0.5'},       'got a 1 x 3 char array'
    'defensive no value',    {'proposal', 'guided', 'defensive'}, 'option ''defensive'' needs a value'
};
pflik_tbad_options(v, bad_options, good);

pflik_tdone();

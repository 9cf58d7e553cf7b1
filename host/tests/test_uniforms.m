% The options 'uniforms' and 'resample' and the stream of pflik_stream.
% The module's own stream, supplied as uniforms, gives the bits of the
% seeded call on every thread count, with and without INFO, in both
% resampling orders; each uniform drives the part of the filter its
% position in the stream says; 'hilbert' gives the same bits on every
% thread count and other results than 'index'; every malformed uniforms
% array and resampling order is refused with its identifier and a message
% naming what was given, and the session stays sound.
models = pflik_tmodels();
% infos are equal when every field has the same bits.
same_info = @(a, b) isequal(fieldnames(a), fieldnames(b)) && ...
    all(cellfun(@(f) pflik_tsame_bits(a.(f), b.(f)), fieldnames(a)));
% The stream length the counts of v call for.
stream_length = @(v) fix(v(3)) * fix(v(2)) * (fix(v(6)) + 1) + fix(v(6));

% --- pflik_stream --------------------------------------------------------
for i = 1:numel(models)
    v = pflik_pack(models{i});
    u = pflik_stream(v);
    name = sprintf('stream of %s', num2str(i));
    pflik_tcheck([name ': a real double column of the stream length'], ...
                 isa(u, 'double') && isreal(u) && isequal(size(u), [stream_length(v), 1]), ...
                 sprintf('size %s, want %d', mat2str(size(u)), stream_length(v)));
    pflik_tcheck([name ': every value in (0, 1)'], all(u > 0 & u < 1));
    pflik_tcheck([name ': the same on a second call'], pflik_tsame_bits(pflik_stream(v), u));
end
m = models{2};
v = pflik_pack(m);
u = pflik_stream(v);
pflik_tcheck('the stream: values spread over (0, 1)', numel(unique(u)) == numel(u) && ...
             abs(mean(u) - 0.5) < 0.02 && min(u) < 0.01 && max(u) > 0.99);
% The stream depends on the seed and the counts, not on the model's values.
w = m; w.trans_matrix = 0.5 * w.trans_matrix; w.observations = w.observations + 1;
pflik_tcheck('the stream does not depend on the model''s values', ...
             pflik_tsame_bits(pflik_stream(pflik_pack(w)), u));
w = m; w.seed = m.seed + 1;
pflik_tcheck('another seed gives another stream', ~any(pflik_stream(pflik_pack(w)) == u));
pflik_tcheck('pflik(v, ''stream'') is the stream', pflik_tsame_bits(pflik(v, 'STREAM'), u));
pflik_tcheck('pflik_stream resolves beside the module', ...
             ~isempty(regexp(which('pflik_stream'), 'pflik_stream\.m$', 'once')) && ...
             strcmp(fileparts(which('pflik_stream')), fileparts(which('pflik'))), ...
             which('pflik_stream'));

% --- the stream supplied gives the seeded call's bits -------------------------
% Every model of the table and a cloud of 3000 particles (several chunks
% of work, so that each thread count below really shares it).
big = m;
big.n_particles = 3000;
vectors = [cellfun(@pflik_pack, models, 'UniformOutput', false), {pflik_pack(big)}];
for i = 1:numel(vectors)
    v = vectors{i};
    u = pflik_stream(v);
    for order = {'index', 'hilbert'}
        [ll, info] = pflik(v, 'resample', order{1});
        for threads = [1, 2, 4, 0]
            name = sprintf('vector %d, %s, %d threads', i, order{1}, threads);
            got = pflik(v, 'uniforms', u, 'resample', order{1}, 'threads', threads);
            pflik_tcheck([name ': the stream gives the seeded bits'], pflik_tsame_bits(got, ll));
            [got, got_info] = pflik(v, 'threads', threads, 'uniforms', u, 'resample', order{1});
            pflik_tcheck([name ': [ll, info] with the stream'], ...
                         pflik_tsame_bits(got, ll) && same_info(got_info, info));
        end
    end
end
pflik_tcheck('the supplied stream was never written', pflik_tsame_bits(u, pflik_stream(v)));

% A row vector, names in any case and any order, a name given twice (the
% last value counts).
v = pflik_pack(m);
u = pflik_stream(v);
ll = pflik(v);
ll_hilbert = pflik(v, 'resample', 'hilbert');
other = pflik_stream(pflik_pack(setfield(m, 'seed', 99)));
forms = {
    'a row of uniforms',             {'uniforms', u'},                                   ll
    'UNIFORMS, Threads',             {'UNIFORMS', u, 'Threads', 3},                      ll
    'Resample HILBERT first',        {'Resample', 'HILBERT', 'uniforms', u},             ll_hilbert
    'uniforms twice, last counts',   {'uniforms', other, 'uniforms', u},                 ll
    'resample twice, last counts',   {'resample', 'hilbert', 'resample', 'index'},       ll
    'resample index, then hilbert',  {'resample', 'index', 'threads', 2, 'resample', 'Hilbert'}, ll_hilbert
};
for i = 1:rows(forms)
    args = forms{i, 2};
    pflik_tcheck(['form: ' forms{i, 1}], pflik_tsame_bits(pflik(v, args{:}), forms{i, 3}));
end

% --- 'resample' ------------------------------------------------------------------
v = pflik_pack(big);
[ll, info] = pflik(v);
[ll_index, info_index] = pflik(v, 'resample', 'index');
pflik_tcheck('''resample'', ''index'' is the default', ...
             pflik_tsame_bits(ll_index, ll) && same_info(info_index, info));
[ll_hilbert, info_hilbert] = pflik(v, 'resample', 'hilbert');
% Period 1 comes before the first resampling; every later one follows it.
pflik_tcheck('hilbert: period 1 as with index', pflik_tsame_bits(ll_hilbert(1), ll(1)));
pflik_tcheck('hilbert: later periods differ from index', sum(ll_hilbert(2:end) ~= ll(2:end)) >= 20, ...
             sprintf('%d of %d differ', sum(ll_hilbert(2:end) ~= ll(2:end)), numel(ll) - 1));
pflik_tcheck('hilbert: finite, as close to index as resampling noise', ...
             all(isfinite(ll_hilbert)) && abs(sum(ll_hilbert) - sum(ll)) < 1);
for threads = 1:15
    [got, got_info] = pflik(v, 'resample', 'hilbert', 'threads', threads);
    pflik_tcheck(sprintf('hilbert on %d threads: the bits of one', threads), ...
                 pflik_tsame_bits(got, ll_hilbert) && same_info(got_info, info_hilbert));
end

% --- what each uniform drives ------------------------------------------------------
% Stream order: the n_states draws of each particle of the initial cloud,
% then per period the draws of every particle and the period's resampling
% draw. Replacing one value leaves the periods before the one it drives
% unchanged and changes that period.
v = pflik_pack(m);
u = pflik_stream(v);
ll = pflik(v);
ns = numel(m.trans_const);
N = m.n_particles;
T = size(m.observations, 1);
start = @(t) ns * N + (t - 1) * (ns * N + 1);   % values before period t's draws
placed = {
    'the initial draw of particle 1',         1,                         1
    'the last initial draw',                  ns * N,                    1
    'a shock of particle 7 in period 5',      start(5) + 6 * ns + 2,     5
    'the resampling draw of period 1',        start(1) + ns * N + 1,     2
    'the resampling draw of period 12',       start(12) + ns * N + 1,    13
};
for i = 1:rows(placed)
    [name, p, t] = placed{i, :};
    w = u;
    w(p) = 1 - w(p);
    got = pflik(v, 'uniforms', w);
    pflik_tcheck(sprintf('%s (uniform %d): periods before %d unchanged', name, p, t), ...
                 pflik_tsame_bits(got(1:t - 1), ll(1:t - 1)));
    pflik_tcheck(sprintf('%s (uniform %d): period %d changes', name, p, t), got(t) ~= ll(t), ...
                 sprintf('%.17g', got(t)));
end
% The last value is the resampling draw after the last period: nothing
% the call returns depends on it.
w = u;
w(end) = 1 - w(end);
[got, got_info] = pflik(v, 'uniforms', w);
[~, info] = pflik(v);
pflik_tcheck('the last resampling draw changes nothing returned', ...
             numel(u) == start(T) + ns * N + 1 && pflik_tsame_bits(got, ll) && ...
             same_info(got_info, info));
% Another stream gives another likelihood: every period changes.
got = pflik(v, 'uniforms', other);
pflik_tcheck('another stream changes every period', all(got ~= ll) && all(isfinite(got)));
pflik_tcheck('another stream: the likelihood of the same model', abs(sum(got) - sum(ll)) < 2);

% Uniforms from normal scores, as the help text writes them: the normal
% scores of the stream itself turn back into it, up to rounding, and give
% the seeded likelihood up to rounding.
z = sqrt(2) * erfinv(2 * u - 1);
from_scores = 0.5 * erfc(-z / sqrt(2));
pflik_tcheck('normal scores: u = 0.5 * erfc(-z / sqrt(2)) is accepted', ...
             max(abs(from_scores - u)) < 1e-12 && ...
             max(abs(pflik(v, 'uniforms', from_scores) - ll)) < 1e-6);

% --- refusals ---------------------------------------------------------------------
v = pflik_pack(m);
u = pflik_stream(v);
L = numel(u);
good = pflik(v);
with = @(k, x) pflik_tset(u, k, x);
% The module's own refusals: arrays that are not a real full double vector
% (and the empty ones, whose length 0 the library refuses), then one value
% the library refuses, whose message must reach the caller whole. (Every
% bad length and value: tests/api/test_uniform_refusals.cpp.) Each: a
% name, the uniforms, strings the message must contain.
passed_on = sprintf(['uniform 17 (counting from 1) of %d is NaN; each must lie in ' ...
                     'the open interval (0, 1)'], L);
bad = {
    'NaN at 17, from the library', with(17, NaN), {passed_on}
    'empty',               [],                       {'hold 0 values', sprintf('%d', L)}
    'empty row',           zeros(1, 0),              {'hold 0 values'}
    'complex',             complex(u, 0),            {'complex', sprintf('%d x 1', L)}
    'complex values',      u + 0.1i,                 {'complex'}
    'single',              single(u),                {'single'}
    'int32',               int32(u > 0.5),           {'int32'}
    'sparse',              sparse(u),                {'sparse'}
    'logical',             u > 0.5,                  {'logical'}
    'matrix',              [u, u],                   {sprintf('%d x 2 double matrix', L)}
    'row matrix',          [u'; u'],                 {sprintf('2 x %d double matrix', L)}
    'cell',                num2cell(u),              {'cell'}
    'struct',              struct('u', u),           {'struct'}
    '3-D',                 reshape([u; u], 1, L, 2), {sprintf('1 x %d x 2', L)}
    'char',                repmat('a', 1, L),        {'char'}
};
for i = 1:rows(bad)
    [name, w, fragments] = bad{i, :};
    for nout = 1:2
        label = sprintf('uniforms %s (%d outputs)', name, nout);
        err = [];
        try
            if nout == 1
                pflik(v, 'uniforms', w);
            else
                [a, b] = pflik(v, 'threads', 2, 'uniforms', w); %#ok<ASGLU>
            end
        catch caught
            err = caught;
        end
        if isempty(err)
            pflik_tcheck([label ': refused'], false, 'no error');
            continue;
        end
        pflik_tcheck([label ': pflik:badUniforms'], strcmp(err.identifier, 'pflik:badUniforms'), ...
                     sprintf('got %s: %s', err.identifier, err.message));
        for j = 1:numel(fragments)
            pflik_tcheck([label ': message names ' fragments{j}], ...
                         ~isempty(strfind(err.message, fragments{j})), err.message);
        end
    end
    pflik_tcheck(['uniforms ' name ': next call gives the same bits'], ...
                 pflik_tsame_bits(pflik(v), good));
end
err = pflik_texpect_error('NaN at 17', @() pflik(v, 'uniforms', with(17, NaN)), ...
                         'pflik:badUniforms', passed_on);
message = '';
if ~isempty(err)
    message = err.message;
end
% Octave puts the module's name before the message of a module's error.
pflik_tcheck('NaN at 17: the library''s message, whole', strcmp(message, ['pflik: ' passed_on]), ...
             message);

bad_options = {
    'resample a number',          {'resample', 1},              'got a 1 x 1 double array'
    'resample unknown',           {'resample', 'sorted'},       'got ''sorted'''
    'resample empty',             {'resample', ''},             'got a 0 x 0 char array'
    'resample a cell',            {'resample', {'hilbert'}},    'cell'
    'resample a column',          {'resample', ['h'; 'i']},     '2 x 1 char'
    'resample 1 x 1 x 7 char',    {'resample', reshape('hilbert', 1, 1, 7)}, 'got a 1 x 1 x 7 char array'
    'resample with a space',      {'resample', 'hilbert '},     'got ''hilbert '''
    'resample without value',     {'resample'},                 'option ''resample'' needs a value'
    'uniforms without value',     {'threads', 1, 'uniforms'},   'option ''uniforms'' needs a value'
    'misspelt uniforms',          {'uniform', u},               'unknown option ''uniform'''
    'stream with another option', {'stream', 'threads', 1},     'takes no value and no other option'
    'stream after an option',     {'threads', 1, 'stream'},     'takes no value and no other option'
    'stream with a value',        {'stream', 1},                'takes no value'
};
pflik_tbad_options(v, bad_options, good);
err = [];
try
    [a, b] = pflik(v, 'stream'); %#ok<ASGLU>
catch err
end
pflik_tcheck('two outputs of the stream: pflik:nargout', ...
             ~isempty(err) && strcmp(err.identifier, 'pflik:nargout'));
pflik_texpect_error('pflik_stream without input', @() pflik_stream(), 'pflik:nargin', '');
pflik_texpect_error('pflik_stream of a short vector', @() pflik_stream(v(1:5)), ...
                    'pflik:shortInput', '');
pflik_texpect_error('pflik_stream of a single vector', @() pflik_stream(single(v)), ...
                    'pflik:notRealDouble', 'single');
pflik_texpect_error('pflik_stream with no particles', ...
                    @() pflik_stream(pflik_tset(v, 2, 0)), 'pflik:noParticles', '');
% Streams beyond memory, and beyond 64 bits: refused before the host is
% asked for them.
pflik_texpect_error('a stream beyond memory', ...
                    @() pflik_stream([0; 2147483647; 10; 0; 0; 0; zeros(320, 1)]), ...
                    'pflik:outOfMemory', 'n_particles = 2147483647');
pflik_texpect_error('a stream beyond 2^63 values', ...
                    @() pflik_stream([0; 2147483647; 3; 0; 0; 2147483647; zeros(33, 1)]), ...
                    'pflik:outOfMemory', 'more than 2^63 values');
pflik_tcheck('refusals: next call gives the same bits', pflik_tsame_bits(pflik(v), good));
pflik_tcheck('refusals: the stream is unchanged', pflik_tsame_bits(pflik_stream(v), u));

% Resident memory over many calls: refusals by the library's check of the
% values, by the module's checks of the arrays, streams and runs on
% supplied uniforms. Storage of 100 kB and more per call (the results, a
% copy of the 340 kB stream or of the uniforms) kept by the module or the
% library would grow the process by hundreds of megabytes. (Octave itself
% frees the arrays a module creates and does not return.)
long = models{2};
long.n_particles = 10;
long.observations = 0.1 * sin((1:4000)' / 7) * [1, -1];
v = pflik_pack(long);
u = pflik_stream(v);
late_nan = pflik_tset(u, numel(u) - 1, NaN);
[ll, info] = pflik(v);
% Bit equality without num2hex, which is slow on long arrays.
bits = @(x) typecast(x(:), 'uint64');
same_bits = @(a, b) isequal(size(a), size(b)) && isequal(bits(a), bits(b));
calls = 0;
refused = 0;
same_result = true;
for r = 1:1200
    if r == 201                            % after the warm-up
        before = pflik_tresident();
    end
    try, [a, b] = pflik(v, 'uniforms', late_nan); catch, refused = refused + 1; end %#ok<ASGLU>
    try, pflik(v, 'uniforms', late_nan(1:end - 1)); catch, refused = refused + 1; end
    try, pflik(v, 'uniforms', single(u)); catch, refused = refused + 1; end
    try, pflik(v, 'resample', 'sorted'); catch, refused = refused + 1; end
    try, [a, b] = pflik(v, 'stream'); catch, refused = refused + 1; end %#ok<ASGLU>
    same_result = same_result && same_bits(pflik_stream(v), u);
    [got, got_info] = pflik(v, 'uniforms', u);
    same_result = same_result && same_bits(got, ll) && same_bits(got_info.ess, info.ess) && ...
                  same_bits(got_info.mean, info.mean) && same_bits(got_info.std, info.std);
    calls = calls + 7;
end
after = pflik_tresident();
pflik_tcheck('every bad call refused', refused == 1200 * 5, sprintf('%d of %d', refused, 1200 * 5));
pflik_tcheck('streams and supplied runs in between unchanged', same_result);
pflik_tflat(calls, before, after);

pflik_tdone();

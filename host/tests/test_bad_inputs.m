% Bad input, systematically: every malformed vector and every wrong class
% is refused with its pflik: identifier and a message naming the offending
% value; each refusal leaves the session sound (the next valid call gives
% the same bits as the first, the input is never written). Header values
% that truncate into range are accepted as their truncation. Finally many
% thousand refused and valid calls, on inputs large enough that any
% per-call leak would show, leave the resident memory flat.
header = {'seed', 'n_particles', 'n_states', 'n_quad', 'n_obs', 'n_periods'};
req = @(ns, nq, no, nt) 6 + 2 * ns + 3 * ns^2 + no * (1 + ns + nq + no + nt) ...
                        + nq * (1 + (ns + nq) + (ns + nq)^2);
models = pflik_tmodels();
v = pflik_pack(models{2});                 % 2 states, 1 quadratic value, 2 series
v_copy = v + 0;                            % an unshared copy of the data
good = pflik(v);
pflik_tcheck('the valid vector runs', numel(good) == v(6) && all(isfinite(good)));
spell = @(x) sprintf('%.17g', x);          % NaN, Inf, -Inf and 17 digits, as the module writes
% s stands in the message as a whole token, not as part of a longer number.
names_value = @(message, s) ~isempty(regexp(message, ...
    ['(^|[^\w.+-])' regexptranslate('escape', s) '($|[^\w.])'], 'once'));

% Each case: a name, the argument, the identifier, strings the message names.
cases = {};
for k = 0:5
    cases(end + 1, :) = {sprintf('length %d', k), v(1:k), 'pflik:shortInput', {sprintf('%d', k)}};
end
for p = 2:6
    for x = [-3, -1.5]
        w = v; w(p) = x;
        cases(end + 1, :) = {sprintf('%s = %g', header{p}, x), w, 'pflik:negativeCount', ...
                             {header{p}, sprintf('%d', fix(x))}};
    end
end
for p = 1:6
    for x = [NaN, Inf, -Inf, 2^31, -2^31 - 1, 1e300, -1e300, 2147483648.5]
        w = v; w(p) = x;
        cases(end + 1, :) = {sprintf('%s = %s', header{p}, spell(x)), w, 'pflik:badHeader', ...
                             {header{p}, spell(x)}};
    end
end
for sq = [2147483647, 1; 2^30, 2^30; 1, 2147483647]'
    cases(end + 1, :) = {sprintf('n_states + n_quad = %d + %d', sq(1), sq(2)), ...
                         [0; 1; sq(1); sq(2); 0; 0], 'pflik:badHeader', ...
                         {sprintf('%d', sq(1) + sq(2))}};
end
% Required lengths beyond 64 bits; the last one overflows only in the sum.
for c = [0, 2000000000, 0, 0; 2147483647, 0, 0, 0; 3, 0, 2147483647, 2147483647]'
    cases(end + 1, :) = {sprintf('length overflow for %d %d %d %d', c), [0; 1; c], ...
                         'pflik:outOfMemory', {sprintf('n_states = %d', c(1)), ...
                                               sprintf('n_quad = %d', c(2)), ...
                                               sprintf('n_periods = %d', c(4))}};
end
cases(end + 1, :) = {'length of 10^12 elements', [0; 1; 1000000; 0; 0; 0], 'pflik:shortInput', ...
                     {sprintf('%d', req(1000000, 0, 0, 0))}};
% One short, in shapes with and without quadratic block, series, periods.
for s = [2, 1, 2, 3; 1, 0, 1, 5; 3, 2, 1, 10; 2, 2, 0, 4; 1, 1, 1, 0]'
    L = req(s(1), s(2), s(3), s(4));
    w = [5; 4; s; 0.25 * ones(L - 6, 1)];
    pflik_tcheck(sprintf('complete %d %d %d %d runs', s), numel(pflik(w)) == s(4));
    cases(end + 1, :) = {sprintf('one short for %d %d %d %d', s), w(1:end - 1), ...
                         'pflik:shortInput', {sprintf('%d', L - 1), sprintf('%d', L)}};
end
for n = [0, 0.9, -0.5]
    w = v; w(2) = n;
    cases(end + 1, :) = {sprintf('n_particles = %g with periods', n), w, 'pflik:noParticles', ...
                         {'n_particles', sprintf('%d', v(6))}};
end
% Workspaces beyond any machine, from complete vectors.
cases(end + 1, :) = {'2^31 - 1 particles of 10 values', [0; 2147483647; 0; 10; 0; 0; zeros(1110, 1)], ...
                     'pflik:outOfMemory', {'n_particles = 2147483647', 'n_vars = 10'}};
cases(end + 1, :) = {'2147483647.9 as n_quad', [0; 1; 0; 2147483647.9; 0; 0], ...
                     'pflik:outOfMemory', {'n_quad = 2147483647'}};
% Arguments that are not a real full double array.
classes = {
    'single',         single(v),             'single'
    'int32',          int32(v),              'int32'
    'int64',          int64(v),              'int64'
    'logical',        v > 0,                 'logical'
    'char',           char(48 + mod(1:numel(v), 10))', 'char'
    'complex',        complex(v, 0),         sprintf('got a complex %d x 1 double array', numel(v))
    'complex data',   v + 2i,                'complex'
    'sparse',         sparse(v),             sprintf('got a sparse %d x 1 double array', numel(v))
    'sparse logical', sparse(v > 0),         sprintf('got a sparse %d x 1 logical array', numel(v))
    'complex 3-D',    complex(reshape(v, 1, 1, []), 0), sprintf('got a complex 1 x 1 x %d double array', numel(v))
    'cell',           num2cell(v),           'cell'
    'struct',         struct('v', v),        'struct'
    'empty single',   single([]),            'single'
    'empty cell',     {},                    'cell'
    'empty char',     '',                    'char'
    'empty struct',   struct([]),            'struct'
};
for i = 1:size(classes, 1)
    cases(end + 1, :) = {classes{i, 1}, classes{i, 2}, 'pflik:notRealDouble', {classes{i, 3}}};
end

for i = 1:size(cases, 1)
    [name, arg, identifier, named] = cases{i, :};
    err = [];
    try
        pflik(arg);
    catch caught
        err = caught;
    end
    if isempty(err)
        pflik_tcheck([name ': refused'], false, 'no error');
    else
        pflik_tcheck([name ': ' identifier], strcmp(err.identifier, identifier), ...
                     sprintf('got %s: %s', err.identifier, err.message));
        for j = 1:numel(named)
            pflik_tcheck([name ': message names ' named{j}], names_value(err.message, named{j}), ...
                         err.message);
        end
    end
    pflik_tcheck([name ': next call gives the same bits'], pflik_tsame_bits(pflik(v), good));
end
pflik_texpect_error('no input', @() pflik(), 'pflik:nargin', '');
pflik_tcheck('no input: next call gives the same bits', pflik_tsame_bits(pflik(v), good));
pflik_tcheck('the input was never written', isequal(num2hex(v), num2hex(v_copy)));
% Inputs after the vector are options: anything but 'threads' with a whole
% number from 0 to 1024 is refused, and the host lives on.
bad_options = {
    'option not a name',     {single(1)},              'input 2 must be an option name, got a 1 x 1 single'
    'cell instead of name',  {{}},                     'got a 0 x 0 cell'
    'unknown name',          {'x'},                    'unknown option ''x'''
    'misspelt name',         {'thread', 2},            'unknown option ''thread'''
    'missing value',         {'threads'},              'option ''threads'' needs a value'
    'negative value',        {'threads', -1},          'got -1'
    'fractional value',      {'threads', 2.5},         'got 2.5'
    'too large',             {'threads', 1025},        'got 1025'
    'NaN value',             {'threads', NaN},         'got NaN'
    'vector value',          {'threads', [1 2]},       'got a 1 x 2 double array'
    'char value',            {'threads', '4'},         'got a 1 x 1 char array'
    'complex value',         {'threads', 2i},          'got a complex 1 x 1 double array'
    'sparse value',          {'threads', sparse(2)},   'got a sparse 1 x 1 double array'
    'sparse complex value',  {'threads', sparse(2i)},  'got a sparse complex 1 x 1 double array'
    'sparse logical value',  {'threads', sparse(true)}, 'got a sparse 1 x 1 logical array'
    '1 x 1 x 2 value',       {'threads', ones(1, 1, 2)}, 'got a 1 x 1 x 2 double array'
    'sparse name',           {sparse(1), 2},           'input 2 must be an option name, got a sparse 1 x 1 double array'
    '1 x 1 x 7 char name',   {reshape('threads', 1, 1, 7), 2}, 'input 2 must be an option name, got a 1 x 1 x 7 char array'
    'second pair bad',       {'threads', 2, 'y', 1},   'unknown option ''y'''
    'NUL inside the name',   {['threads' char(0)], 2}, 'with a NUL character'
};
pflik_tbad_options(v, bad_options, good);
err = [];
try
    [a, b, c] = pflik(v); %#ok<ASGLU>
catch err
end
pflik_tcheck('three outputs: pflik:nargout', ~isempty(err) && strcmp(err.identifier, 'pflik:nargout'));

% Truncation toward zero at the edges of the 32-bit range.
same = @(a, b) pflik_tsame_bits(pflik(a), pflik(b));
w = v; w(1) = 2147483647.9; u = v; u(1) = 2147483647;
pflik_tcheck('seed 2147483647.9 runs as 2147483647', same(w, u));
top = pflik(u);
w = v; w(1) = -2147483648.9; u = v; u(1) = -2147483648;
pflik_tcheck('seed -2147483648.9 runs as -2147483648', same(w, u));
pflik_tcheck('the extreme seeds were used', ~pflik_tsame_bits(top, pflik(u)) ...
             && ~pflik_tsame_bits(top, good) && ~pflik_tsame_bits(pflik(u), good));
w = v; w(1:6) = v(1:6) + [0.99; 0.7; 0.5; 0.999; 0.01; 0.9];
pflik_tcheck('fractional counts run as their truncation', same(w, v));
q0 = pflik_pack(models{1});                % no quadratic block
w = q0; w(4) = -0.5;
pflik_tcheck('n_quad = -0.5 runs as 0', same(w, q0));
pflik_tcheck('-0.7 particles and -0.5 periods give an empty column', ...
             isequal(size(pflik([0; -0.7; 0; 0; 0; -0.5])), [0, 1]));

% Resident memory over many calls. The inputs carry 10^5 trailing elements
% (800 kB), so a copy of the input kept per call would add gigabytes, and a
% leaked message or workspace per call would pass the tolerance within the
% first few thousand calls.
tail = zeros(100000, 1);
big_good = [v; tail];
big_calls = {v(1:end - 1), [0; 1; 1000000; 0; 0; 0; tail], v(1:5), ...
             [pflik_tset(v, 3, NaN); tail], [pflik_tset(v, 5, -1); tail], ...
             [pflik_tset(v, 2, 0); tail], [0; 1; 2147483647; 1; 0; 0; tail], ...
             [0; 2147483647; 0; 10; 0; 0; zeros(1110, 1); tail], single(big_good), ...
             sparse(big_good), num2cell(v)};
rounds = 3000;
refused = 0;
for r = 1:200                              % warm-up
    for c = 1:numel(big_calls)
        try, pflik(big_calls{c}); catch, end
    end
    pflik(big_good);
end
before = pflik_tresident();
same_result = true;
for r = 1:rounds
    for c = 1:numel(big_calls)
        try
            pflik(big_calls{c});
        catch
            refused = refused + 1;
        end
    end
    try, pflik(); catch, refused = refused + 1; end
    same_result = same_result && pflik_tsame_bits(pflik(big_good), good);
end
after = pflik_tresident();
pflik_tcheck('every bad call refused', refused == rounds * (numel(big_calls) + 1), ...
             sprintf('%d of %d', refused, rounds * (numel(big_calls) + 1)));
pflik_tcheck('valid calls in between unchanged', same_result);
pflik_tflat(rounds * (numel(big_calls) + 2), before, after);

pflik_tdone();

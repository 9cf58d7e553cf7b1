% pflik_pack lays the blocks out at the positions the module reads, takes
% the counts from the shapes, accepts empty blocks and refuses each wrong
% shape, missing field and bad value with an error naming the field.

% Two states, one quadratic value, two series, three periods: every
% element holds its own position in the packed vector, written out by hand.
m = struct();
m.seed = -5;
m.n_particles = 40;
m.trans_const = [7; 8];
m.trans_matrix = [9 11; 10 12];
m.shock_loading = [13 15; 14 16];
m.obs_const = [17; 18];
m.obs_loading = [19 21 23; 20 22 24];
m.obs_noise_scale = [25 27; 26 28];
m.quad_const = 29;
m.quad_linear = [30 31 32];
m.quad_hessian = [33 36 39; 34 37 40; 35 38 41];
m.observations = [42 45; 43 46; 44 47];
m.init_mean = [48; 49];
m.init_chol = [50 52; 51 53];
m.comment = 'further fields are ignored';
v = pflik_pack(m);
pflik_tcheck('53-element layout', isequal(v, [-5; 40; 2; 1; 2; 3; (7:53)']), mat2str(v'));
pflik_tcheck('column of doubles', isa(v, 'double') && isequal(size(v), [53, 1]));

% Integer and single classes are converted to double.
w = m;
w.observations = int16(w.observations);
w.init_chol = single(w.init_chol);
w.n_particles = uint32(40);
pflik_tcheck('integer classes converted', isequal(pflik_pack(w), v));

% No quadratic block (1 state, 1 series, 5 periods): 19 elements, the
% observations at positions 13..17; the empty blocks as zeros(0, 1),
% zeros(0, n_vars), zeros(n_vars, 0) or as [].
e = struct('seed', 3, 'n_particles', 8, 'trans_const', 0.5, 'trans_matrix', 0.9, ...
           'shock_loading', 0.2, 'obs_const', 0.1, 'obs_loading', 1, ...
           'obs_noise_scale', 0.3, 'quad_const', zeros(0, 1), 'quad_linear', zeros(0, 1), ...
           'quad_hessian', zeros(1, 0), 'observations', [1; 2; 3; 4; 5], ...
           'init_mean', -1, 'init_chol', 0.7);
expected = [3; 8; 1; 0; 1; 5; 0.5; 0.9; 0.2; 0.1; 1; 0.3; 1; 2; 3; 4; 5; -1; 0.7];
pflik_tcheck('empty quadratic block', isequal(pflik_pack(e), expected));
e2 = e;
e2.quad_const = [];
e2.quad_linear = [];
e2.quad_hessian = [];
pflik_tcheck('empty quadratic block as []', isequal(pflik_pack(e2), expected));
pflik_tcheck('packed empty block runs', isequal(size(pflik(pflik_pack(e))), [5, 1]));

% No periods: observations zeros(0, n_obs).
e3 = e;
e3.observations = zeros(0, 1);
v3 = pflik_pack(e3);
pflik_tcheck('no periods', numel(v3) == 14 && v3(6) == 0 && isequal(size(pflik(v3)), [0, 1]));

% Wrong shapes, one field at a time; the message names the field, the
% expected shape and the given one.
bad = {
    'trans_const',     [7 8],                     'trans_const must be a column vector (n_states x 1), got 1 x 2'
    'trans_matrix',    [9 10 11; 12 13 14],       'trans_matrix must be 2 x 2 (n_states x n_states), got 2 x 3'
    'shock_loading',   1,                         'shock_loading must be 2 x 2 (n_states x n_states), got 1 x 1'
    'obs_const',       ones(2, 2),                'obs_const must be a column vector (n_obs x 1), got 2 x 2'
    'obs_loading',     ones(3, 2),                'obs_loading must be 2 x 3 (n_obs x n_vars), got 3 x 2'
    'obs_noise_scale', [1; 1],                    'obs_noise_scale must be 2 x 2 (n_obs x n_obs), got 2 x 1'
    'quad_linear',     ones(3, 1),                'quad_linear must be 1 x 3 (n_quad x n_vars), got 3 x 1'
    'quad_hessian',    ones(3, 6),                'quad_hessian must be 3 x 3 (n_vars x (n_vars*n_quad)), got 3 x 6'
    'quad_hessian',    [],                        'quad_hessian must be 3 x 3 (n_vars x (n_vars*n_quad)), got 0 x 0'
    'observations',    ones(3, 1),                'observations must be 3 x 2 (n_periods x n_obs), got 3 x 1'
    'observations',    ones(3, 2, 2),             'observations must be n_periods x 2 (n_periods x n_obs), got 3 x 2 x 2'
    'init_chol',       eye(3),                    'init_chol must be 2 x 2 (n_states x n_states), got 3 x 3'
    'trans_matrix',    ones(2, 2, 2),             'got 2 x 2 x 2'
};
for i = 1:size(bad, 1)
    w = m;
    w.(bad{i, 1}) = bad{i, 2};
    pflik_texpect_error(['bad shape ' bad{i, 1}], @() pflik_pack(w), 'pflik:pack:badShape', ...
                        bad{i, 3});
end
% Counts taken from shapes stay in the 32-bit range of the packed header:
% an empty observations array of 2^31 rows or more, which costs no memory,
% is refused naming the count and the field, and 2^31 - 1 rows are packed.
e0 = struct('seed', 3, 'n_particles', 8, 'trans_const', 0.5, 'trans_matrix', 0.9, ...
            'shock_loading', 0.2, 'obs_const', zeros(0, 1), 'obs_loading', zeros(0, 1), ...
            'obs_noise_scale', [], 'quad_const', zeros(0, 1), 'quad_linear', zeros(0, 1), ...
            'quad_hessian', zeros(1, 0), 'observations', zeros(0, 0), ...
            'init_mean', -1, 'init_chol', 0.7);
too_many = {
    zeros(2^40, 0),  'n_periods must be at most 2147483647 (2^31 - 1), got 1099511627776 from the rows of observations'
    zeros(2^31, 0),  'got 2147483648 from the rows of observations'
    zeros(2^53, 0),  'got 9007199254740992 from the rows of observations'
};
for i = 1:size(too_many, 1)
    w = e0;
    w.observations = too_many{i, 1};
    pflik_texpect_error(sprintf('%d rows of observations', size(too_many{i, 1}, 1)), ...
                        @() pflik_pack(w), 'pflik:pack:badShape', too_many{i, 2});
end
w = e0;
w.observations = zeros(2^31 - 1, 0);
packed = pflik_pack(w);
pflik_tcheck('2^31 - 1 rows of observations packed', packed(6) == 2^31 - 1 && numel(packed) == 11);
% init_mean's count is n_states, fixed by trans_const: a third state there
% must be refused, not taken as a new count.
w = m;
w.init_mean = [48; 49; 50];
pflik_texpect_error('init_mean does not redefine n_states', @() pflik_pack(w), ...
                    'pflik:pack:badShape', 'init_mean must be 2 x 1 (n_states x 1), got 3 x 1');

% Every field is required.
fields = {'seed', 'n_particles', 'trans_const', 'trans_matrix', 'shock_loading', ...
          'obs_const', 'obs_loading', 'obs_noise_scale', 'quad_const', 'quad_linear', ...
          'quad_hessian', 'observations', 'init_mean', 'init_chol'};
for i = 1:numel(fields)
    w = rmfield(m, fields{i});
    pflik_texpect_error(['missing ' fields{i}], @() pflik_pack(w), 'pflik:pack:missingField', ...
                        fields{i});
end

% Values that are not real numbers, and header values out of range.
values = {
    'obs_loading',   'abc'
    'trans_const',   [true; false]
    'quad_const',    {29}
    'init_mean',     struct('a', 1)
    'obs_const',     [17 + 1i; 18]
    'seed',          1.5
    'seed',          NaN
    'seed',          2^31
    'seed',          -2^31 - 1
    'n_particles',   -1
    'n_particles',   Inf
    'n_particles',   [1 2]
    'n_particles',   []
};
for i = 1:size(values, 1)
    w = m;
    w.(values{i, 1}) = values{i, 2};
    pflik_texpect_error(sprintf('bad value %s (%d)', values{i, 1}, i), @() pflik_pack(w), ...
                        'pflik:pack:badValue', values{i, 1});
end
w = m;
w.seed = -2^31;
packed = pflik_pack(w);
pflik_tcheck('seed -2^31 accepted', packed(1) == -2^31);

pflik_texpect_error('not a struct', @() pflik_pack(v), 'pflik:pack:badInput', 'struct');
pflik_texpect_error('struct array', @() pflik_pack([m, m]), 'pflik:pack:badInput', 'struct');
pflik_texpect_error('no argument', @() pflik_pack(), 'pflik:pack:badInput', '');

pflik_tdone();

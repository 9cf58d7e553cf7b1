function v = pflik_pack(m)
% PFLIK_PACK  Pack a model struct into the input vector of PFLIK.
%
%   V = PFLIK_PACK(M) returns the real double column vector that PFLIK
%   expects, from a scalar struct M with the fields
%
%     seed, n_particles                    scalars (integers)
%     trans_const      n_states x 1        trans_matrix     n_states x n_states
%     shock_loading    n_states x n_states obs_const        n_obs x 1
%     obs_loading      n_obs x n_vars      obs_noise_scale  n_obs x n_obs
%     quad_const       n_quad x 1          quad_linear      n_quad x n_vars
%     quad_hessian     n_vars x (n_vars*n_quad)
%     observations     n_periods x n_obs   init_mean        n_states x 1
%     init_chol        n_states x n_states
%
%   with n_vars = n_states + n_quad. The counts are taken from the shapes:
%   n_states from trans_const, n_obs from obs_const, n_quad from quad_const
%   and n_periods from the rows of observations; every other field must
%   match them. An array whose expected shape has no elements may be given
%   as any empty array ([], zeros(0, 1), ...). Numeric arrays of any real
%   class are converted to double; further fields of M are ignored.
%
%   V = [seed; n_particles; n_states; n_quad; n_obs; n_periods;
%        trans_const(:); trans_matrix(:); ...; init_chol(:)]
%
%   Errors:
%     pflik:pack:badInput      M is not a scalar struct
%     pflik:pack:missingField  a field is missing (the message names it)
%     pflik:pack:badValue      a field is not real numeric (char, logical,
%                              cell, struct, complex), or seed/n_particles
%                              is not an integer in range
%     pflik:pack:badShape      a field has the wrong shape; the message
%                              names the field, the expected and the given
%                              shape; or a count taken from a shape is above
%                              2^31 - 1 (observations = zeros(2^40, 0):
%                              n_periods), named with the field it comes from
%
%   See also PFLIK.

if nargin < 1 || ~isstruct(m) || numel(m) ~= 1
    error('pflik:pack:badInput', 'pflik_pack expects one scalar struct of model arrays');
end

names = {'seed', 'n_particles', 'trans_const', 'trans_matrix', 'shock_loading', ...
         'obs_const', 'obs_loading', 'obs_noise_scale', 'quad_const', 'quad_linear', ...
         'quad_hessian', 'observations', 'init_mean', 'init_chol'};
for i = 1:numel(names)
    if ~isfield(m, names{i})
        error('pflik:pack:missingField', 'the model struct has no field %s', names{i});
    end
end
a = struct();
for i = 1:numel(names)
    a.(names{i}) = as_real_double(m.(names{i}), names{i});
end

seed = integer_scalar(a.seed, 'seed', -2147483648);
n_particles = integer_scalar(a.n_particles, 'n_particles', 0);

n_states = column_length(a.trans_const, 'trans_const', 'n_states');
n_obs = column_length(a.obs_const, 'obs_const', 'n_obs');
n_quad = column_length(a.quad_const, 'quad_const', 'n_quad');
n_vars = n_states + n_quad;
if ndims(a.observations) ~= 2
    shape_error('observations', n_obs, 'n_periods x n_obs', a.observations, true);
end
n_periods = size(a.observations, 1);
count_in_range(n_states, 'n_states', 'the rows of trans_const');
count_in_range(n_obs, 'n_obs', 'the rows of obs_const');
count_in_range(n_quad, 'n_quad', 'the rows of quad_const');
count_in_range(n_periods, 'n_periods', 'the rows of observations');
count_in_range(n_vars, 'n_vars', 'the rows of trans_const and quad_const together');

% Expected shape of every block, in packing order.
blocks = {
    'trans_const',     n_states,  1,              'n_states x 1'
    'trans_matrix',    n_states,  n_states,       'n_states x n_states'
    'shock_loading',   n_states,  n_states,       'n_states x n_states'
    'obs_const',       n_obs,     1,              'n_obs x 1'
    'obs_loading',     n_obs,     n_vars,         'n_obs x n_vars'
    'obs_noise_scale', n_obs,     n_obs,          'n_obs x n_obs'
    'quad_const',      n_quad,    1,              'n_quad x 1'
    'quad_linear',     n_quad,    n_vars,         'n_quad x n_vars'
    'quad_hessian',    n_vars,    n_vars * n_quad, 'n_vars x (n_vars*n_quad)'
    'observations',    n_periods, n_obs,          'n_periods x n_obs'
    'init_mean',       n_states,  1,              'n_states x 1'
    'init_chol',       n_states,  n_states,       'n_states x n_states'
};

parts = cell(size(blocks, 1) + 1, 1);
parts{1} = [seed; n_particles; n_states; n_quad; n_obs; n_periods];
for b = 1:size(blocks, 1)
    name = blocks{b, 1};
    rows = blocks{b, 2};
    cols = blocks{b, 3};
    x = a.(name);
    fits = ndims(x) == 2 && size(x, 1) == rows && size(x, 2) == cols;
    if ~fits && ~(rows * cols == 0 && isempty(x))
        shape_error(name, [rows, cols], blocks{b, 4}, x, false);
    end
    parts{b + 1} = reshape(x, [], 1);
end
v = vertcat(parts{:});
end

function x = as_real_double(x, name)
% The field converted to a full real double array, or a badValue error.
if ~isnumeric(x) || ~isreal(x)
    error('pflik:pack:badValue', '%s must be a real numeric array, got %s', name, describe(x));
end
x = double(full(x));
end

function n = integer_scalar(x, name, lowest)
% x as a double, when it is one integer in [lowest, 2^31 - 1].
if numel(x) ~= 1 || ~isfinite(x) || x ~= fix(x) || x < lowest || x > 2147483647
    error('pflik:pack:badValue', '%s must be one integer from %d to 2147483647, got %s', ...
          name, lowest, describe(x));
end
n = x;
end

function n = column_length(x, name, count)
% Number of rows of a column vector (an empty array counts as 0 rows), or a
% badShape error naming the count it defines.
if isempty(x)
    n = 0;
elseif ndims(x) == 2 && size(x, 2) == 1
    n = size(x, 1);
else
    error('pflik:pack:badShape', '%s must be a column vector (%s x 1), got %s', ...
          name, count, shape_text(x));
end
end

function count_in_range(n, count, source)
% badShape unless the count n, taken from a shape, is at most 2^31 - 1
% (the counts of the packed vector are 32-bit integers).
if n > 2147483647
    error('pflik:pack:badShape', '%s must be at most 2147483647 (2^31 - 1), got %d from %s', ...
          count, n, source);
end
end

function shape_error(name, expected, symbolic, x, free_rows)
% Raises badShape: "<name> must be R x C (<symbolic>), got r x c".
if free_rows
    wanted = sprintf('n_periods x %d', expected(1));
else
    wanted = sprintf('%d x %d', expected(1), expected(2));
end
error('pflik:pack:badShape', '%s must be %s (%s), got %s', name, wanted, symbolic, ...
      shape_text(x));
end

function t = shape_text(x)
% "r x c" (or "r x c x p ...") of an array.
d = size(x);
t = sprintf('%d x ', d);
t = t(1:end - 3);
end

function t = describe(x)
% Class, complexity and shape of a value, for messages.
if isnumeric(x) && ~isreal(x)
    t = sprintf('a complex %s array of size %s', class(x), shape_text(x));
elseif isnumeric(x) && numel(x) == 1
    t = sprintf('%.17g', x);
else
    t = sprintf('a %s array of size %s', class(x), shape_text(x));
end
end

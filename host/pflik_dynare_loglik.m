function [ll, info] = pflik_dynare_loglik(params, M_, options_, oo_, data, varargin)
% PFLIK_DYNARE_LOGLIK  Particle-filter log-likelihood of a Dynare model at structural parameters.
%
%   [LL, INFO] = PFLIK_DYNARE_LOGLIK(PARAMS, M_, OPTIONS_, OO_, DATA) sets
%   the structural parameters PARAMS in M_.params, recomputes the steady
%   state and the decision rules with Dynare's resol at the order
%   options_.order (1 or 2), packs the pruned solution with
%   PFLIK_PACK_DYNARE and returns LL = PFLIK(V): the log-likelihood of
%   DATA (n_periods x n_obs, levels) one value per period, and PFLIK's INFO
%   with the fields solver = '' and solver_code = 0 added. Dynare and the
%   files it generated for the model (the folder it ran in) must be on the
%   path, and M_, OPTIONS_ and OO_ must be those of the model Dynare ran
%   last: its first-order solver keeps that model's shapes between calls.
%
%   PARAMS   a struct of name = value (e.g. struct('rho', 0.9, 'gam', 2)),
%            or a cell array of names and values ({'rho', 0.9, 'gam', 2}),
%            or {} to keep M_.params
%
%   Name, Value options: 'observed', 'meas_sd', 'n_particles' and 'seed'
%   go to PFLIK_PACK_DYNARE; every other one (e.g. 'threads', 'uniforms',
%   'resample') goes to PFLIK as it is.
%
%   Where Dynare cannot solve the model at PARAMS (no steady state, the
%   Blanchard-Kahn conditions fail, indeterminacy, or an error raised by
%   its routines), LL is -Inf in every period and INFO holds only solver,
%   Dynare's reason (its get_error_message, or the error's message), and
%   solver_code, Dynare's info(1) (NaN for an error raised): the draw of
%   an MCMC chain is rejected and the chain goes on. The arguments are
%   checked first: bad PARAMS are errors, not -Inf (the options are
%   checked by PFLIK_PACK_DYNARE and PFLIK, on the draws Dynare solves).
%
%   Errors: pflik:dynare:badParams (PARAMS not of the forms above, a value
%   not one real finite number), pflik:dynare:unknownName (a name that is
%   not a parameter of the model), those of PFLIK_PACK_DYNARE and PFLIK.
%
%   Example (a random-walk Metropolis step over rho and gam):
%     [ll, info] = pflik_dynare_loglik(struct('rho', 0.9, 'gam', 2), M_, options_, ...
%                                      oo_, data, 'n_particles', 2000);
%     total = sum(ll(2:end));    % -Inf when Dynare cannot solve (info.solver says why)
%
%   See also PFLIK_PACK_DYNARE, PFLIK.

if nargin < 5
    error('pflik:dynare:badInput', ['pflik_dynare_loglik expects (params, M_, options_, oo_, ' ...
          'data, ...)']);
end
if ~isstruct(M_) || numel(M_) ~= 1 || ~isfield(M_, 'params')
    error('pflik:dynare:badInput', 'M_ must be Dynare''s scalar struct M_ (with params)');
end
M_.params = parameter_values(params, M_);
[pack_args, module_args] = split_options(varargin);
[M_, oo_, solver] = solve(M_, options_, oo_);
if ~isempty(solver.message)
    ll = -Inf(size(data, 1), 1);
    info = struct('solver', solver.message, 'solver_code', solver.code);
    return;
end
v = pflik_pack_dynare(M_, options_, oo_, data, pack_args{:});
[ll, info] = pflik(v, module_args{:});
info.solver = '';
info.solver_code = 0;
end

function values = parameter_values(params, M_)
% M_.params with the named values of params set; badParams or unknownName.
if isstruct(params) && numel(params) == 1
    names = fieldnames(params)';
    given = struct2cell(params)';
elseif iscell(params) && mod(numel(params), 2) == 0
    names = params(1:2:end);
    given = params(2:2:end);
else
    error('pflik:dynare:badParams', ['params must be a scalar struct of name = value or a ' ...
          'cell array of names and values']);
end
values = M_.params;
known = cellstr(M_.param_names);
for i = 1:numel(names)
    if ~ischar(names{i})
        error('pflik:dynare:badParams', 'params: name %d is not text', i);
    end
    j = find(strcmp(names{i}, known), 1);
    if isempty(j)
        error('pflik:dynare:unknownName', '''%s'' is not a parameter of the model', names{i});
    end
    x = given{i};
    if ~isnumeric(x) || ~isreal(x) || numel(x) ~= 1 || ~isfinite(x)
        error('pflik:dynare:badParams', 'the parameter ''%s'' must be one real finite number', ...
              names{i});
    end
    values(j) = double(x);
end
end

function [pack_args, module_args] = split_options(args)
% The Name, Value pairs of args for pflik_pack_dynare (observed, meas_sd,
% n_particles, seed) and the rest for pflik, each in their order; a last
% name without value goes to pflik, which refuses it.
for_pack = {'observed', 'meas_sd', 'n_particles', 'seed'};
pack_args = {};
module_args = {};
i = 1;
while i <= numel(args)
    if i < numel(args) && ischar(args{i}) && any(strcmp(args{i}, for_pack))
        pack_args(end + (1:2)) = args(i:i + 1);
    else
        module_args(end + (1:min(2, numel(args) - i + 1))) = args(i:min(i + 1, numel(args)));
    end
    i = i + 2;
end
end

function [M_, oo_, solver] = solve(M_, options_, oo_)
% Dynare's steady state and decision rules at M_.params (resol), into
% oo_.dr and oo_.steady_state, with M_ as resol leaves it; solver.message is '' on success, else
% Dynare's reason, and solver.code its info(1) (NaN for an error raised).
solver = struct('message', '', 'code', 0);
if isempty(options_.qz_criterium)
    options_.qz_criterium = 1 + 1e-6;    % Dynare's own default for a stationary model
end
try
    [dr, code, M_, oo_] = resol(0, M_, options_, oo_);
catch err
    solver = struct('message', ['Dynare raised an error: ' err.message], 'code', NaN);
    return;
end
if code(1) ~= 0
    solver = struct('message', get_error_message(code, options_), 'code', code(1));
    return;
end
oo_.dr = dr;
oo_.steady_state = dr.ys;
end

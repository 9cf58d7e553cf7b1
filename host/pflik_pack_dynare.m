function [v, m] = pflik_pack_dynare(M_, options_, oo_, data, varargin)
% PFLIK_PACK_DYNARE  Pack a model solved by Dynare into the input of PFLIK.
%
%   [V, M] = PFLIK_PACK_DYNARE(M_, OPTIONS_, OO_, DATA) takes Dynare's
%   globals after stoch_simul (or resol) at order 1 or 2 and returns the
%   packed vector V of PFLIK and the struct M given to PFLIK_PACK_PRUNED:
%   LL = PFLIK(V) is the particle filter's log-likelihood of DATA under
%   the pruned solution, one value per period. At order 1 the
%   second-order terms are zero.
%
%   The mapping, in Dynare's decision-rule order (oo_.dr.order_var):
%     g_x = ghx, g_u = ghu, g_xx = ghxx, g_xu = ghxu, g_uu = ghuu,
%     g_ss = ghs2, ybar = oo_.dr.ys(order_var), Sigma = M_.Sigma_e,
%     state_idx = M_.nstatic + (1:M_.nspred), and the observed variable
%     of declaration index j at obs_idx = find(order_var == j).
%   PFLIK_SIMULATE_PRUNED(M, U, E, ...) then simulates as Dynare's pruned
%   simult_ does.
%
%   DATA   n_periods x n_obs, in levels, column i the i-th observed
%          variable (as in a Dynare data file); NaN is a missing value.
%
%   Name, Value options:
%     'observed'     cell array of endogenous names (default
%                    options_.varobs)
%     'meas_sd'      n_obs vector of positive standard deviations of the
%                    measurement errors (default: the square roots of the
%                    diagonal of M_.H, the errors declared in the model's
%                    shocks block for the variables of options_.varobs)
%     'n_particles'  default 1000
%     'seed'         default 1
%
%   Errors (identifiers; the message names the variable or field):
%     pflik:dynare:badInput          fewer than four arguments, or M_, OPTIONS_
%                                    or OO_ not a scalar struct
%     pflik:dynare:badOption         an unknown option name, a name without
%                                    value, 'observed' not a cell array of
%                                    names or naming a variable twice,
%                                    'meas_sd' not a vector of n_obs
%     pflik:dynare:missingField      a field of Dynare's globals is missing
%                                    (e.g. oo_.dr.ghx: the model is not solved)
%     pflik:dynare:badOrder          options_.order is not 1 or 2
%     pflik:dynare:noState           the model has no state (M_.nspred = 0)
%     pflik:dynare:unknownName       an observed name the model does not have
%     pflik:dynare:notEndogenous     an observed name that is a shock or a
%                                    parameter
%     pflik:dynare:noObserved        no observed variable (options_.varobs
%                                    empty and 'observed' not given)
%     pflik:dynare:measurementError  without 'meas_sd': no error declared for
%                                    an observed variable, or declared errors
%                                    that are correlated (the module's errors
%                                    are independent); with it: one not positive
%     pflik:dynare:badData           DATA not a real numeric matrix of n_obs
%                                    columns
%   and the errors of PFLIK_PACK_PRUNED (pflik:pack:...) for the matrices.
%
%   Example, after `dynare rbc noclearall` with varobs and measurement
%   errors declared in rbc.mod:
%     [v, m] = pflik_pack_dynare(M_, options_, oo_, data, 'n_particles', 2000);
%     ll = pflik(v);
%
%   See also PFLIK_DYNARE_LOGLIK, PFLIK_PACK_PRUNED, PFLIK_SIMULATE_PRUNED.

if nargin < 4
    error('pflik:dynare:badInput', 'pflik_pack_dynare expects (M_, options_, oo_, data, ...)');
end
names = {'M_', 'options_', 'oo_'};
given = {M_, options_, oo_};
for i = 1:3
    if ~isstruct(given{i}) || numel(given{i}) ~= 1
        error('pflik:dynare:badInput', '%s must be Dynare''s scalar struct %s', names{i}, names{i});
    end
end
opt = dynare_options(varargin, struct('observed', {{}}, 'meas_sd', [], 'n_particles', 1000, ...
                                      'seed', 1));
m = dynare_rule(M_, options_, oo_);
observed = dynare_observed(M_, options_, opt.observed);
[~, m.obs_idx] = ismember(observed.index, oo_.dr.order_var);
m.obs_idx = m.obs_idx(:);
m.meas_sd = dynare_meas_sd(M_, options_, observed.names, opt.meas_sd);
m.observations = observed_data(data, observed.names);
m.seed = opt.seed;
m.n_particles = opt.n_particles;
v = pflik_pack_pruned(m);
end

function data = observed_data(data, names)
% data as it is when a real numeric matrix of one column per name, else badData.
if ~isnumeric(data) || ~isreal(data) || ndims(data) ~= 2 || ...
        (size(data, 2) ~= numel(names) && ~isempty(data))
    error('pflik:dynare:badData', ['data must be a real matrix of %d columns, one per ' ...
          'observed variable (%s), got a %s %s'], numel(names), strjoin(names, ', '), ...
          class(data), mat2str(size(data)));
end
if isempty(data)
    data = zeros(0, numel(names));
end
end

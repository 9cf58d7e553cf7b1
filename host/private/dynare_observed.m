function o = dynare_observed(M_, options_, given)
% DYNARE_OBSERVED  The observed variables: o.names (cell row) and
% o.index, their declaration indices in M_.endo_names; given (a cell array
% of names, or one name as text) when not empty, else options_.varobs.
% Refused: no name (noObserved), names that are not text or repeat
% (badOption), a name that is a shock or parameter (notEndogenous) or that
% the model does not have (unknownName).
if ischar(given)
    given = {given};
end
if ~iscell(given) || ~all(cellfun(@(x) ischar(x) && ~isempty(x), given(:)))
    error('pflik:dynare:badOption', '''observed'' must be a cell array of endogenous names');
end
names = given(:)';
if isempty(names) && isfield(options_, 'varobs')
    names = cellstr(options_.varobs)';
    names = names(:)';
end
if isempty(names)
    error('pflik:dynare:noObserved', ['no observed variable: options_.varobs is empty ' ...
          '(declare varobs in the model) and ''observed'' is not given']);
end
endo = cellstr(dynare_field(M_, 'M_.endo_names', ''));
o = struct('names', {names}, 'index', zeros(numel(names), 1));
for i = 1:numel(names)
    j = find(strcmp(names{i}, endo), 1);
    if isempty(j)
        not_endogenous(M_, names{i});
    end
    if any(o.index(1:i - 1) == j)
        error('pflik:dynare:badOption', 'the observed variable ''%s'' is named twice', names{i});
    end
    o.index(i) = j;
end
end

function not_endogenous(M_, name)
% Refuses name, not an endogenous variable: notEndogenous when it is a
% shock or parameter of M_, unknownName otherwise.
kinds = {'exo_names', 'an exogenous shock'; 'exo_det_names', 'a deterministic shock'; ...
         'param_names', 'a parameter'};
for k = 1:size(kinds, 1)
    if isfield(M_, kinds{k, 1}) && any(strcmp(name, cellstr(M_.(kinds{k, 1}))))
        error('pflik:dynare:notEndogenous', ['the observed ''%s'' is %s of the model, not an ' ...
              'endogenous variable'], name, kinds{k, 2});
    end
end
error('pflik:dynare:unknownName', 'the observed ''%s'' is not a variable of the model', name);
end

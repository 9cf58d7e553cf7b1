function sd = dynare_meas_sd(M_, options_, names, given)
% DYNARE_MEAS_SD  Standard deviations of the measurement errors of the
% observed names: given when not empty (a vector of numel(names) positive
% values), else sqrt of the diagonal of M_.H at the names' positions in
% options_.varobs. pflik:dynare:measurementError when a given one is not
% positive (NaN included), or, from M_.H, when a name is not in varobs or
% has no (zero) declared error, or two of them have a non-zero covariance.
if ~isempty(given)
    if ~isnumeric(given) || ~isreal(given) || ~isvector(given) || numel(given) ~= numel(names)
        error('pflik:dynare:badOption', ['''meas_sd'' must be a real vector of %d standard ' ...
              'deviations (%s)'], numel(names), strjoin(names, ', '));
    end
    sd = double(given(:));
    low = find(~(sd > 0 & sd < Inf), 1);
    if ~isempty(low)
        error('pflik:dynare:measurementError', ['the measurement error of ''%s'' must have a ' ...
              'positive finite standard deviation, got %g'], names{low}, sd(low));
    end
    return;
end
varobs = {};
if isfield(options_, 'varobs')
    varobs = cellstr(options_.varobs);
end
H = dynare_field(M_, 'M_.H', '');
[~, at] = ismember(names, varobs);
missing = find(at == 0, 1);
if ~isempty(missing)
    error('pflik:dynare:measurementError', ['''%s'' is not in varobs, so the model declares ' ...
          'no measurement error for it: give ''meas_sd'''], names{missing});
end
if isscalar(H) && numel(varobs) > 1
    H = H * eye(numel(varobs));          % Dynare's 0 for none declared
end
sd = declared_sd(H(at, at), names);
end

function sd = declared_sd(H, names)
% sqrt(diag(H)) of the observed names' block H of M_.H, refused when a
% variance is not positive or an off-diagonal element is not zero.
for i = 1:numel(names)
    if ~(H(i, i) > 0)
        error('pflik:dynare:measurementError', ['the model''s shocks block declares no ' ...
              'measurement error for ''%s'' (the module''s errors are non-zero): give ' ...
              '''meas_sd'''], names{i});
    end
    for j = 1:i - 1
        if H(i, j) ~= 0 || H(j, i) ~= 0
            error('pflik:dynare:measurementError', ['the measurement errors of ''%s'' and ' ...
                  '''%s'' are correlated in the model''s shocks block (covariance %g); the ' ...
                  'module''s errors are independent: give ''meas_sd'''], names{j}, names{i}, ...
                  H(i, j));
        end
    end
end
sd = sqrt(diag(H));
end

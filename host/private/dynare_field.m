function x = dynare_field(s, path, hint)
% DYNARE_FIELD  The field of the struct s at the dotted path (e.g.
% 'oo_.dr.ghx', the first name being s itself); pflik:dynare:missingField
% naming the path and the hint when a field on the way is missing.
parts = strsplit(path, '.');
x = s;
for i = 2:numel(parts)
    if ~isstruct(x) || ~isfield(x, parts{i})
        error('pflik:dynare:missingField', '%s is missing%s', path, hint);
    end
    x = x.(parts{i});
end
end

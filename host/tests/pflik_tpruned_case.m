function [m, args] = pflik_tpruned_case(table, c)
% PFLIK_TPRUNED_CASE  The model struct of the case c of the table of
% pflik_tpruned_cases: its model with the fields of c.set replaced, each
% value built as the table describes, indices (state_idx, obs_idx) moved
% from 0-based to 1-based. args: the arguments of pflik_simulate_pruned
% after m, {u, e} and sf0, ss0 when the case sets them (fields shocks,
% errors, sf0 and ss0 of c.set, which m does not get).
m = table.models.(c.model);
for name = fieldnames(m)'
    m.(name{1}) = value(m.(name{1}), name{1});
end
args = {};
simulate = {'shocks', 'errors', 'sf0', 'ss0'};
for name = fieldnames(c.set)'
    x = value(c.set.(name{1}), name{1});
    k = find(strcmp(name{1}, simulate));
    if isempty(k)
        m.(name{1}) = x;
    else
        args{k} = x; %#ok<AGROW>
    end
end
end

function x = value(x, name)
% A value of the table as an Octave array.
if isstruct(x) && isfield(x, 'size')
    fill = 0;
    if isfield(x, 'fill')
        fill = x.fill;
    end
    x = fill * ones(reshape(x.size, 1, []));
elseif isstruct(x)
    switch x.class
        case 'imaginary'
            x = 1i * x.value;
        case 'char'
            x = char(x.value);
        case 'logical'
            x = logical(x.value);
        otherwise
            x = cast(x.value, x.class);
    end
end
if any(strcmp(name, {'state_idx', 'obs_idx'})) && isnumeric(x) && isreal(x)
    x = x + 1;
end
end

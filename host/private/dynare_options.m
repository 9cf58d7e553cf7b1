function opt = dynare_options(args, opt)
% DYNARE_OPTIONS  The Name, Value pairs of the cell args set into the
% struct opt of defaults; a name that is not a field of opt, a name that is
% not text, or a last name without value is refused (pflik:dynare:badOption).
% A name given twice takes its last value.
if mod(numel(args), 2) ~= 0
    error('pflik:dynare:badOption', 'the option ''%s'' has no value', char(args{end}));
end
for i = 1:2:numel(args)
    name = args{i};
    if ~ischar(name) || ~isfield(opt, name)
        if ischar(name)
            shown = ['''' name ''''];
        else
            shown = sprintf('a %s', class(name));
        end
        error('pflik:dynare:badOption', 'unknown option %s (the options are %s)', shown, ...
              strjoin(fieldnames(opt)', ', '));
    end
    opt.(name) = args{i + 1};
end
end

function table = pflik_tpruned_cases()
% PFLIK_TPRUNED_CASES  The table of cases of the pruned packers,
% tests/common/pruned_cases.json (beside host/ in the source tree), as a
% struct: models (a struct of models), and valid, faults, simulate_valid
% and simulate_faults as cell arrays of cases (empty when the file has
% none).
here = fileparts(mfilename('fullpath'));
file = fullfile(here, '..', '..', 'tests', 'common', 'pruned_cases.json');
table = jsondecode(fileread(file));
for list = {'valid', 'faults', 'simulate_valid', 'simulate_faults'}
    if ~isfield(table, list{1})
        table.(list{1}) = {};
    elseif isstruct(table.(list{1}))
        table.(list{1}) = num2cell(table.(list{1}));   % cases of the same fields
    end
end
end

function t = pruned_number(x)
% PRUNED_NUMBER  The double x as the messages write it: the fewest of 15,
% 16 or 17 significant digits that read back as x exactly ('0.1',
% '2.0000000001'); NaN, Inf and -Inf as those words.
if isnan(x)
    t = 'NaN';
elseif isinf(x)
    t = 'Inf';
    if x < 0
        t = '-Inf';
    end
else
    for digits = 15:16
        t = sprintf('%.*g', digits, x);
        if str2double(t) == x
            return;
        end
    end
    t = sprintf('%.17g', x);
end
end

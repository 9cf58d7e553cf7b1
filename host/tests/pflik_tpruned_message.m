function text = pflik_tpruned_message(c)
% PFLIK_TPRUNED_MESSAGE  The message Octave gives for the fault case c of
% pflik_tpruned_cases: c.octave when there is one, else c.message with
% {base} as '1-based', {i:K} as the index K + 1 and {rows} as
% '(state_idx, :)' (the words of u and e as the simulation names them:
% {shocks} 'u', {errors} 'e'). A trailing '...' stays: the message begins
% with the rest.
if isfield(c, 'octave')
    text = c.octave;
    return;
end
text = c.message;
text = strrep(text, '{base}', '1-based');
text = strrep(text, '{rows}', '(state_idx, :)');
text = strrep(text, '{shocks}', 'u');
text = strrep(text, '{errors}', 'e');
[tokens, starts, ends] = regexp(text, '\{i:([^}]*)\}', 'tokens', 'start', 'end');
for k = numel(tokens):-1:1
    text = [text(1:starts(k) - 1), shortest(str2double(tokens{k}{1}) + 1), text(ends(k) + 1:end)];
end
end

function t = shortest(x)
% x in the fewest of 15, 16 or 17 significant digits that read back as x.
for digits = 15:17
    t = sprintf('%.*g', digits, x);
    if isnan(x) || str2double(t) == x
        break;
    end
end
if isnan(x)
    t = 'NaN';
end
end

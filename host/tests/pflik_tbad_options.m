function pflik_tbad_options(v, table, good)
% PFLIK_TBAD_OPTIONS  For each row {name, options, fragment} of the cell
% array table: pflik(v, options{:}) fails with pflik:badOption and a message
% containing fragment. Then a plain pflik(v) must still give the bits of
% good.
for i = 1:rows(table)
    args = table{i, 2};
    pflik_texpect_error(['option: ' table{i, 1}], @() pflik(v, args{:}), ...
                        'pflik:badOption', table{i, 3});
end
pflik_tcheck('options: next call gives the same bits', pflik_tsame_bits(pflik(v), good));
end

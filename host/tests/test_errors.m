% Every rejection of ll = pflik(v) comes with its identifier and a message
% naming the cause; the session survives and the next valid call still
% gives the right result.
[models, names] = pflik_tmodels();
v = pflik_pack(models{2});
good = pflik(v);
L = numel(v);
n = @(k) [1; 10; 1; 0; 1; 1; zeros(k, 1)];    % 1 state, 1 series, 1 period: 15 elements
h = n(9);
h(12) = 1;                                     % obs_noise_scale = 1

bad_header = @(p, x) pflik_tset(h, p, x);
cases = {
    % name                    call                                identifier            fragment
    'no input',               @() pflik(),                        'pflik:nargin',        'one input'
    'single',                 @() pflik(single(v)),               'pflik:notRealDouble', 'single'
    'int32',                  @() pflik(int32(v)),                'pflik:notRealDouble', 'int32'
    'uint8',                  @() pflik(uint8(abs(v))),           'pflik:notRealDouble', 'uint8'
    'logical',                @() pflik(v > 0),                   'pflik:notRealDouble', 'logical'
    'char',                   @() pflik(char(65 * ones(L, 1))),   'pflik:notRealDouble', 'char'
    'cell',                   @() pflik(num2cell(v)),             'pflik:notRealDouble', 'cell'
    'struct',                 @() pflik(struct('v', v)),          'pflik:notRealDouble', 'struct'
    'function handle',        @() pflik(@sin),                    'pflik:notRealDouble', ''
    'sparse',                 @() pflik(sparse(v)),               'pflik:notRealDouble', 'sparse'
    'complex',                @() pflik(complex(v, 0)),           'pflik:notRealDouble', 'complex'
    'complex data',           @() pflik(v + 1i),                  'pflik:notRealDouble', 'complex'
    'empty []',               @() pflik([]),                      'pflik:shortInput',    '0 elements'
    'empty 5 x 0',            @() pflik(zeros(5, 0)),             'pflik:shortInput',    'empty 5 x 0'
    'empty 0 x 3',            @() pflik(zeros(0, 3)),             'pflik:shortInput',    'column vector'
    'row vector',             @() pflik(v'),                      'pflik:shortInput',    sprintf('got a 1 x %d row vector', L)
    '1 x 1 x L array',        @() pflik(reshape(v, 1, 1, [])),    'pflik:shortInput',    sprintf('got a 1 x 1 x %d double array (only its first column is read)', L)
    '1 x L x 1 x 2 array',    @() pflik(reshape([v; v], 1, L, 1, 2)), 'pflik:shortInput', sprintf('got a 1 x %d x 1 x 2 double array', L)
    '5 x 2 x 2 array',        @() pflik(reshape(v(1:20), 5, 2, 2)), 'pflik:shortInput',  'got a 5 x 2 x 2 double array (only its first column is read)'
    'empty 2 x 0 x 3',        @() pflik(zeros(2, 0, 3)),          'pflik:shortInput',    'got an empty 2 x 0 x 3 array'
    'short matrix, its shape', @() pflik([v(1:20), v(1:20)]),     'pflik:shortInput',    'got a 20 x 2 double matrix (only its first column is read)'
    'five elements',          @() pflik(v(1:5)),                  'pflik:shortInput',    '5 elements'
    'one short',              @() pflik(v(1:end - 1)),            'pflik:shortInput',    sprintf('require %d', L)
    'short matrix',           @() pflik([v(1:20), v(1:20)]),      'pflik:shortInput',    'only its first column'
    'seed NaN',               @() pflik(bad_header(1, NaN)),      'pflik:badHeader',     'seed'
    'n_particles Inf',        @() pflik(bad_header(2, Inf)),      'pflik:badHeader',     'n_particles'
    'n_states -Inf',          @() pflik(bad_header(3, -Inf)),     'pflik:badHeader',     'n_states'
    'seed 2^31',              @() pflik(bad_header(1, 2^31)),     'pflik:badHeader',     'seed'
    'n_periods 3e9',          @() pflik(bad_header(6, 3e9)),      'pflik:badHeader',     'n_periods'
    'n_vars above 2^31-1',    @() pflik(bad_header(4, 2^31 - 1)), 'pflik:badHeader',     'n_states + n_quad'
    'negative n_obs',         @() pflik(bad_header(5, -1)),       'pflik:negativeCount', 'n_obs'
    'negative n_particles',   @() pflik(bad_header(2, -3)),       'pflik:negativeCount', 'n_particles'
    'no particles',           @() pflik(bad_header(2, 0.5)),      'pflik:noParticles',   'n_particles'
    'huge workspace',         @() pflik(bad_header(2, 2^31 - 1)), 'pflik:outOfMemory',   'n_particles = 2147483647'
};
% (a seed of -2^31 - 0.5 truncates to -2^31 and is valid)
pflik_tcheck('valid minimal vector', numel(pflik(h)) == 1 && ...
             numel(pflik(bad_header(1, -2^31 - 0.5))) == 1);

for i = 1:size(cases, 1)
    name = cases{i, 1};
    pflik_texpect_error(name, cases{i, 2}, cases{i, 3}, cases{i, 4});
    pflik_tcheck([name ': next call correct'], pflik_tsame_bits(pflik(v), good));
end

% Allocation failures inside the module, with the process's address space
% capped: a workspace that passes the physical-memory check but cannot be
% had becomes pflik:outOfMemory, and the same Octave session then runs a
% valid call. A result array too large for the capped address space is
% pflik:outOfMemory too (test_memory_limit.m checks each way to it); the
% session survives that as well.
status = fileread('/proc/self/status');
vmsize = str2double(regexp(status, 'VmSize:\s*(\d+)', 'tokens', 'once'));
limit = vmsize + 1500000;                       % kB: room for Octave, not for 4.8 GB
script = [tempname() '.m'];
fid = fopen(script, 'w');
fprintf(fid, '%s\n', ...
    'w = [1; 1e8; 1; 0; 1; 1; zeros(9, 1)]; w(12) = 1;', ...
    'try, pflik(w); disp(''no error''); catch e, fprintf(''id=%s\n'', e.identifier); end', ...
    'try, pflik([1; 1; 0; 0; 0; 5e8]); disp(''no error''); catch e, fprintf(''result id=%s\n'', e.identifier); end', ...
    sprintf('fprintf(''after=%%s\\n'', num2hex(pflik(%s)));', mat2str(h, 17)));
fclose(fid);
command = sprintf('ulimit -v %d && "%s" --no-gui --norc --no-history -q --path "%s" "%s" 2>&1', ...
                  round(limit), getenv('PFLIK_OCTAVE'), getenv('PFLIK_BINARY_DIR'), script);
[code, text] = system(command);
delete(script);
pflik_tcheck('capped memory: session survives', code == 0, text);
pflik_tcheck('capped memory: pflik:outOfMemory', ~isempty(strfind(text, 'id=pflik:outOfMemory')), text);
pflik_tcheck('capped memory: pflik:outOfMemory for the result', ...
             ~isempty(strfind(text, 'result id=pflik:outOfMemory')), text);
pflik_tcheck('capped memory: next call correct', ...
             ~isempty(strfind(text, ['after=' num2hex(pflik(h))])), text);

pflik_tdone();

% Results of ll = pflik(v): bit-identical to pflik-cli on the same vectors,
% independent of what follows the required length, of further columns and
% inputs, and of nargout; the input array is left untouched.
[models, names] = pflik_tmodels();

for i = 1:numel(models)
    v = pflik_pack(models{i});
    n_periods = v(6);
    kept = v;
    ll = pflik(v);
    [cli, status, text] = pflik_tcli(v);
    pflik_tcheck([names{i} ': cli ran'], status == 0, text);
    pflik_tcheck([names{i} ': shape'], isa(ll, 'double') && isreal(ll) && ...
                 isequal(size(ll), [n_periods, 1]), sprintf('size %d x %d', size(ll)));
    pflik_tcheck([names{i} ': same bits as cli'], pflik_tsame_bits(ll, cli));
    pflik_tcheck([names{i} ': input untouched'], isequal(num2hex(v), num2hex(kept)));
end

% Non-finite data give non-finite contributions where they stand and only
% there (the model with NaN at period 4).
m = models{4};
ll = pflik(pflik_pack(m));
pflik_tcheck('NaN observation gives NaN', isnan(ll(4)) && all(isfinite(ll(1:3))));

% No periods: an empty 0 x 1 real double.
ll = pflik(pflik_pack(models{5}));
pflik_tcheck('no periods: 0 x 1', isequal(size(ll), [0, 1]) && isa(ll, 'double') && isreal(ll));

% Header values are truncated toward zero: 4.9 counts as 4 and a seed of
% -7.8 as -7 (model 3 has seed -7).
m = models{3};
v = pflik_pack(m);
w = v;
w(1) = -7.8;
w(2) = v(2) + 0.9;
w(6) = v(6) + 0.999;
pflik_tcheck('truncated header', pflik_tsame_bits(pflik(w), pflik(v)));
w(1) = -8;
pflik_tcheck('seed changes the result', ~pflik_tsame_bits(pflik(w), pflik(v)));

% Elements past the required length are never read, further columns are
% ignored; threads change no bit.
v = pflik_pack(models{2});
base_ll = pflik(v);
pflik_tcheck('longer vector = cut vector', ...
             pflik_tsame_bits(pflik([v; NaN; Inf; 1e300; (1:50)']), base_ll));
pflik_tcheck('extra columns ignored', ...
             pflik_tsame_bits(pflik([v, NaN(size(v)), -v]), base_ll));
for n = {1, 2, 4, int32(3), single(2)}
    pflik_tcheck(sprintf('threads %s gives the same bits', num2str(n{1})), ...
                 pflik_tsame_bits(pflik(v, 'threads', n{1}), base_ll));
end
% threads = 0 lets the call choose its threads: with 20000 particles and
% 30 periods, tens of milliseconds of work in many chunks, more than one
% thread whenever the machine has more than one core, and the bits of the
% default single thread.
m = models{2};
m.n_particles = 20000;
many = pflik_pack(m);
one = pflik(many);
pflik_tcheck('threads 0 gives the bits of one thread', ...
             numel(one) == 30 && pflik_tsame_bits(pflik(many, 'threads', 0), one));
pflik_tcheck('option name in any case', pflik_tsame_bits(pflik(v, 'THREADS', 3), base_ll));
% A column taken out of a larger array.
big = [v, v];
pflik_tcheck('column of a matrix', pflik_tsame_bits(pflik(big(:, 2)), base_ll));

% nargout = 0 still places the result in ans.
clear ans;
pflik(v);
pflik_tcheck('nargout = 0 sets ans', exist('ans', 'var') == 1 && pflik_tsame_bits(ans, base_ll));

% Equal inputs give bit-identical results, call after call.
same = true;
for k = 1:20
    same = same && pflik_tsame_bits(pflik(v), base_ll);
end
pflik_tcheck('repeated calls identical', same);

% An independent check of the layout: with shock_loading = 0 and
% init_chol = 0 every particle follows the same deterministic path, so
% ll(t) is the Gaussian log density of y_t at obs_const + obs_loading*(c_t; x_t),
% computed here from the model's equations.
m = models{2};
m.shock_loading = zeros(2);
m.init_chol = zeros(2);
m.n_particles = 7;
ll = pflik(pflik_pack(m));
x = m.init_mean;
c = m.quad_const + m.quad_linear * [0; x] + [0; x]' * m.quad_hessian * [0; x];
sd = diag(m.obs_noise_scale);
expected = zeros(size(m.observations, 1), 1);
for t = 1:size(m.observations, 1)
    x = m.trans_const + m.trans_matrix * x;
    z = [c; x];
    c = m.quad_const + m.quad_linear * z + z' * m.quad_hessian * z;
    mu = m.obs_const + m.obs_loading * [c; x];
    r = (m.observations(t, :)' - mu) ./ sd;
    expected(t) = -numel(sd) / 2 * log(2 * pi) - sum(log(sd)) - 0.5 * sum(r .^ 2);
end
pflik_tcheck('deterministic path: Gaussian density', ...
             max(abs(ll - expected)) <= 1e-12 * max(1, max(abs(expected))), ...
             sprintf('largest difference %g', max(abs(ll - expected))));

pflik_tdone();

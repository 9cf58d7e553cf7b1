function v = pflik_pack_pruned(m)
% PFLIK_PACK_PRUNED  Pack a pruned second-order perturbation solution into the input of PFLIK.
%
%   V = PFLIK_PACK_PRUNED(M) returns the packed vector of PFLIK for the
%   state-space form of a pruned second-order solution of a dynamic model
%   (Kim, Kim, Schaumburg and Sims 2008; Andreasen, Fernandez-Villaverde
%   and Rubio-Ramirez 2018), given its decision-rule matrices in the
%   scalar struct M. LL = PFLIK(V) is then the particle filter's
%   log-likelihood of M.observations, one value per period.
%
%   The solution, in deviations from the steady state ybar of all n_y
%   variables, with the n_s state variables s = Y(state_idx) and n_e
%   shocks u_t ~ N(0, Sigma):
%
%     Y_t - ybar = 1/2 g_ss + g_x s_{t-1} + g_u u_t + 1/2 g_xx (s_{t-1} kron s_{t-1})
%                  + g_xu (s_{t-1} kron u_t) + 1/2 g_uu (u_t kron u_t)
%
%   Pruned, the state splits into a first-order part s^f and a
%   second-order part s^s, s = s^f + s^s (superscript s: the rows
%   state_idx of a matrix; superscript o: the rows obs_idx):
%
%     s^f_t = g_x^s s^f_{t-1} + g_u^s u_t
%     s^s_t = 1/2 g_ss^s + g_x^s s^s_{t-1} + 1/2 g_xx^s (s^f_{t-1} kron s^f_{t-1})
%             + g_xu^s (s^f_{t-1} kron u_t) + 1/2 g_uu^s (u_t kron u_t)
%     y_t   = ybar^o + 1/2 g_ss^o + g_x^o (s^f_{t-1} + s^s_{t-1}) + g_u^o u_t
%             + 1/2 g_xx^o (s^f_{t-1} kron s^f_{t-1}) + g_xu^o (s^f_{t-1} kron u_t)
%             + 1/2 g_uu^o (u_t kron u_t) + eps_t,   eps_t(i) ~ N(0, meas_sd(i)^2)
%
%   Timing: row t of the observations is y_t; it depends on the states of
%   the period before, s_{t-1}, and on the shocks of its own period, u_t.
%   The factors 1/2 are applied here: give g_xx, g_uu and g_ss as the
%   second derivatives themselves (g_xx(r, (i-1)*n_s + j) = d2 Y_r / ds_i ds_j),
%   and g_xu as the cross derivatives (no factor: the pair (s_i, u_j)
%   appears once in s kron u).
%
%   Fields of M (further fields are ignored; numeric arrays of any real
%   class are converted to double):
%     g_x          n_y x n_s        first derivatives in the states
%     g_u          n_y x n_e        first derivatives in the shocks
%     g_xx         n_y x n_s^2      second derivatives in the states
%     g_xu         n_y x n_s*n_e    cross derivatives, states and shocks
%     g_uu         n_y x n_e^2      second derivatives in the shocks
%     g_ss         n_y vector       second derivative in the perturbation
%                                   parameter (the constant correction)
%     ybar         n_y vector       the steady state
%     state_idx    n_s vector       the state variables, indices into 1..n_y
%                                   (the order of the columns of g_x)
%     obs_idx      n_obs vector     the observed variables, indices into
%                                   1..n_y (the columns of observations)
%     Sigma        n_e x n_e        covariance of u_t, symmetric positive
%                                   semidefinite: a shock of variance 0
%                                   is switched off (its column of the
%                                   loading is zero)
%     meas_sd      n_obs vector     standard deviations of the measurement
%                                   errors, every one positive
%     observations n_periods x n_obs  the data, row t = period t (NaN is
%                                   allowed: see PFLIK); [] is no period
%     seed, n_particles             as in PFLIK_PACK
%   n_y (at least 1) and n_s are the rows and columns of g_x, n_e the
%   columns of g_u, n_obs the number of obs_idx; every other field must
%   match them. Any of n_s, n_e and n_obs may be 0: a field whose shape
%   then has no elements may be any empty array.
%
%   Kronecker order: column (i-1)*n + j of g_xx, g_xu and g_uu holds the
%   pair (i, j), as kron(a, b) orders it: g_xx(:, (i-1)*n_s + j) multiplies
%   s_i s_j, g_xu(:, (i-1)*n_e + j) multiplies s_i u_j, g_uu(:, (i-1)*n_e + j)
%   multiplies u_i u_j. g_xx need not be symmetric in the pair.
%
%   Matrices from a solver with other conventions:
%     - variables in another order: any order of the rows works when ybar,
%       g_ss and every matrix share it. state_idx(i) is the row of the
%       variable that column i of g_x (and index i of the pairs of g_xx and
%       g_xu) belongs to, so a solver's own order of the states is given
%       by state_idx, not by moving columns. To reorder the rows by a
%       permutation p (new row r = old row p(r)), take g_x(p, :), ...,
%       ybar(p), g_ss(p) and map the indices through the inverse
%       permutation: ip(p) = 1:n_y; state_idx = ip(state_idx); obs_idx =
%       ip(obs_idx);
%     - a transposed Kronecker order, column (j-1)*n + i for the pair
%       (i, j): for g_xx and g_uu the product of the pair is symmetric and
%       the order changes nothing; g_xu must be converted, from a solver's
%       g_ux whose column (j-1)*n_s + i multiplies u_j s_i:
%         [j, i] = ndgrid(1:n_e, 1:n_s);            % our pairs, in our order
%         g_xu = g_ux(:, (j(:) - 1) * n_s + i(:));
%     - a solver whose shocks are standard normal with loadings eta: use
%       Sigma = eta * eta', or keep eta in g_u, g_xu, g_uu and Sigma = I;
%     - a Hessian stored with the 1/2 already applied: multiply it by 2.
%
%   The packed model (see PFLIK for its form): the linear states are
%   x_t = (s^f_{t-1}; u_t), n_s + n_e rows, with the shocks loaded by
%   the lower Cholesky factor of Sigma (zero columns where Sigma is
%   singular); the quadratic block is c_t = (s^s_t; m_t), n_s + n_obs
%   rows, m_t the model part of y_t (all of y_t but eps_t); the
%   measurement picks m_t. The columns of INFO.mean from [LL, INFO] =
%   PFLIK(V) are therefore s^s_t (n_s), m_t (n_obs), s^f_{t-1} (n_s) and
%   u_t (n_e).
%
%   The first period: x_0 = (s^f_{-1}; u_0) is drawn from the stationary
%   distribution of the first-order system, s^f_{-1} ~ N(0, P) with P =
%   g_x^s P g_x^s' + g_u^s Sigma g_u^s' and u_0 ~ N(0, Sigma). The second-
%   order part starts from s^s_{-1} = 0: s^s_0 holds only the terms of one
%   period, not the stationary distribution of s^s. LL(1) carries this
%   approximation most; its effect on later periods decays like the powers
%   of g_x^s. Without second-order terms the start is exact; otherwise drop
%   LL(1) (sum(LL(2:end))) or, with persistent states, the first few
%   periods (a burn-in of b periods with the largest |eig(g_x^s)|^b small).
%
%   The arithmetic of P (doubling, from Sigma and the matrices in a fixed
%   order of scalar operations) and of the Cholesky factors is fixed, so
%   that other implementations of this packing give the same vector bit
%   for bit.
%
%   Errors (the message names the field and, where it gives a position,
%   says that it is 1-based; the Python packer pflik.pack_pruned gives the
%   same messages with 0-based positions):
%     pflik:pack:badInput       M is not a scalar struct
%     pflik:pack:missingField   a field is missing
%     pflik:pack:badValue       a field is not real numeric, a matrix or
%                               vector holds NaN or Inf (observations
%                               excepted), an index is not an integer in
%                               1..n_y or is repeated, a meas_sd is not
%                               positive, seed or n_particles is not an
%                               integer in range, e.g. "state_idx must hold
%                               integers from 1 to 3 (rows of g_x), got 4 at
%                               element 2 (1-based)"
%     pflik:pack:badShape       a field has the wrong shape, e.g.
%                               "g_xx must be 3 x 4 (n_y x n_s^2), got 3 x 2",
%                               g_x has no row (n_y = 0), or observations has
%                               more than 2^31 - 1 rows
%     pflik:pack:badSigma       Sigma is not symmetric (to 1e-12 of its
%                               largest element) or not positive
%                               semidefinite: a Cholesky pivot below -1e-13
%                               times its largest diagonal element, or a
%                               pivot within that of zero with an element
%                               s below it, s^2 above 1e-13 times the square
%                               of that diagonal element
%     pflik:pack:notStationary  g_x^s has an eigenvalue of modulus 1 or more
%                               (1 - 1e-10): the first-order states have no
%                               stationary distribution
%
%   Example (one state, one shock, the state and one more variable observed):
%     m = struct('g_x', [0.9; 0.5], 'g_u', [1; 0.2], 'g_xx', [0.3; -0.1], ...
%                'g_xu', [0.1; 0], 'g_uu', [0.2; 0.4], 'g_ss', [0.01; 0], ...
%                'ybar', [1; 2], 'state_idx', 1, 'obs_idx', [1 2], ...
%                'Sigma', 0.01, 'meas_sd', [0.05 0.05], 'seed', 1, ...
%                'n_particles', 500);
%     u = 0.1 * randn(50, 1);
%     m.observations = pflik_simulate_pruned(m, u, 0.05 * randn(50, 2));
%     ll = pflik(pflik_pack_pruned(m));
%     total = sum(ll(2:end));
%
%   See also PFLIK, PFLIK_PACK, PFLIK_SIMULATE_PRUNED.

if nargin ~= 1 || ~isstruct(m) || numel(m) ~= 1
    error('pflik:pack:badInput', 'pflik_pack_pruned expects one scalar struct of decision rules');
end
% The checks and the arithmetic are compiled (private/pruned_pack, the
% library's packer that pflik.pack_pruned in Python calls too). It takes a
% struct whose fields are all full real double arrays; any other is
% checked and converted here first. Octave puts the module's name in
% front of its messages; they are raised again without it, as MATLAB
% gives them.
try
    [v, fits] = pruned_pack(m);
    if ~fits
        [v, fits] = pruned_pack(pruned_fields(m, {'g_x', 'g_u', 'g_xx', 'g_xu', 'g_uu', ...
                                                  'g_ss', 'ybar', 'state_idx', 'obs_idx', ...
                                                  'Sigma', 'meas_sd', 'observations', 'seed', ...
                                                  'n_particles'}));
    end
    if ~fits
        error('pflik:internal', 'the compiled packer refused the checked fields');
    end
catch err
    if isempty(err.identifier)
        rethrow(err);
    end
    error(err.identifier, '%s', regexprep(err.message, '^pruned_pack: ', ''));
end
end

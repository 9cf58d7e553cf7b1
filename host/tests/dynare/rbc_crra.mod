// A real business cycle model with CRRA utility and partial depreciation:
// capital k and productivity a are the states, output y and investment
// inv are static, consumption c looks forward. One shock; output (not a
// state) and capital (a state) are observed with measurement error.
var k c y inv a;
varexo ea;
parameters alpha beta delta gam rho sig;
alpha = 0.33; beta = 0.97; delta = 0.1; gam = 2; rho = 0.9; sig = 0.02;
// -Dgam_value=... sets another curvature.
@#ifdef gam_value
gam = @{gam_value};
@#endif
model;
  c^(-gam) = beta * c(+1)^(-gam) * (alpha * a(+1) * k^(alpha - 1) + 1 - delta);
  y = a * k(-1)^alpha;
  inv = y - c;
  k = (1 - delta) * k(-1) + inv;
  log(a) = rho * log(a(-1)) + ea;
end;
steady_state_model;
  a = 1;
  k = (alpha / (1 / beta - 1 + delta))^(1 / (1 - alpha));
  y = k^alpha;
  inv = delta * k;
  c = y - inv;
end;
shocks;
  var ea; stderr sig;
  var y; stderr 0.01;
  var k; stderr 0.02;
end;
varobs y k;
steady;
stoch_simul(order = 2, pruning, irf = 0, nomoments, nocorr, noprint, nograph);
// With -Dkalman: Dynare's Kalman-filter likelihood of kalman_data.mat at
// the calibrated values, first order, from the stationary distribution.
@#ifdef kalman
estimated_params;
  rho, 0.9;
end;
options_.debug = 1;   // keeps the likelihood at the initial values in oo_
estimation(datafile = kalman_data, mode_compute = 0, order = 1, lik_init = 1, nograph);
@#endif

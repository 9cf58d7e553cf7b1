// A real business cycle model with CRRA utility (curvature gam) and
// partial depreciation, solved at order 2 with pruning: the precautionary
// motive moves the means of capital and consumption, a second-order
// effect that grows with gam and sig. Output and consumption are observed
// with measurement error. estimate_dynare.m estimates gam and rho.
var k c y inv a;
varexo ea;
parameters alpha beta delta gam rho sig;
alpha = 0.33; beta = 0.97; delta = 0.1; gam = 2; rho = 0.9; sig = 0.03;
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
  var y; stderr 0.005;
  var c; stderr 0.005;
end;
varobs y c;
steady;
// periods: Dynare's own pruned simulation of the data (oo_.endo_simul).
stoch_simul(order = 2, pruning, periods = 300, drop = 100, irf = 0, nomoments, nocorr,
            noprint, nograph);
// With -Dfirst_order: Dynare's maximum-likelihood estimate of gam and rho
// at order 1 (Kalman filter) from rbc_data.mat.
@#ifdef first_order
estimated_params;
  gam, 2, 0.2, 10;
  rho, 0.9, 0, 0.999;
end;
estimation(datafile = rbc_data, order = 1, mode_compute = 4, lik_init = 1, nograph);
@#endif

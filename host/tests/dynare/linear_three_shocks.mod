// A linear model solved at order 1 with three shocks: x and z are states,
// w is static and p looks forward. The static w (not a state) and the
// state z are observed with measurement error.
var x z w p;
varexo e1 e2 e3;
parameters rho phi kappa;
rho = 0.8; phi = 0.5; kappa = 0.5;
model(linear);
  x = rho * x(-1) + e1;
  z = phi * z(-1) + 0.5 * x + e2;
  w = 1 + x + 2 * z + e3;
  p = kappa * p(+1) + w;
end;
steady_state_model;
  x = 0; z = 0; w = 1; p = 1 / (1 - kappa);
end;
shocks;
  var e1; stderr 0.1;
  var e2; stderr 0.05;
  var e3; stderr 0.2;
  var w; stderr 0.05;
  var z; stderr 0.02;
end;
varobs w z;
steady;
stoch_simul(order = 1, irf = 0, nomoments, nocorr, noprint, nograph);
@#ifdef kalman
estimated_params;
  rho, 0.8;
end;
options_.debug = 1;   // keeps the likelihood at the initial values in oo_
estimation(datafile = kalman_data, mode_compute = 0, order = 1, lik_init = 1, nograph);
@#endif

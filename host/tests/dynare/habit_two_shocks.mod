// A growth model with external habit in consumption, CRRA utility and two
// shocks (productivity and government spending): capital, productivity,
// spending and lagged consumption are states; output is static.
// Consumption (a state through the habit) and output (not a state) are
// observed with measurement error.
var k c y a g;
varexo ea eg;
parameters alpha beta delta gam hab rho rhog gbar;
alpha = 0.36; beta = 0.96; delta = 0.08; gam = 3; hab = 0.6; rho = 0.85; rhog = 0.7;
gbar = 0.1;
model;
  (c - hab * c(-1))^(-gam) = beta * (c(+1) - hab * c)^(-gam)
                             * (alpha * a(+1) * k^(alpha - 1) + 1 - delta);
  y = a * k(-1)^alpha;
  k = (1 - delta) * k(-1) + y - c - g;
  log(a) = rho * log(a(-1)) + ea;
  g = (1 - rhog) * gbar + rhog * g(-1) + eg;
end;
steady_state_model;
  a = 1;
  g = gbar;
  k = (alpha / (1 / beta - 1 + delta))^(1 / (1 - alpha));
  y = k^alpha;
  c = y - delta * k - g;
end;
shocks;
  var ea; stderr 0.02;
  var eg; stderr 0.01;
  var c; stderr 0.01;
  var y; stderr 0.01;
end;
varobs c y;
steady;
stoch_simul(order = 2, pruning, irf = 0, nomoments, nocorr, noprint, nograph);
@#ifdef kalman
estimated_params;
  rho, 0.85;
end;
options_.debug = 1;   // keeps the likelihood at the initial values in oo_
estimation(datafile = kalman_data, mode_compute = 0, order = 1, lik_init = 1, nograph);
@#endif

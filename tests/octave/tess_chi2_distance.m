## D = tess_chi2_distance (X, features): the N x N chi-squared distances
## between the columns of X over the given feature rows, summed from 0 in
## feature order: (a - b)^2 / (a + b), dividing by 1 where a + b is 0.
function D = tess_chi2_distance (X, features)
  n = columns (X);
  D = zeros (n, n);
  for f = features
    a = X(f, :)';
    d = a - a';
    s = a + a';
    s(s == 0) = 1;
    D = D + d .* d ./ s;
  endfor
endfunction

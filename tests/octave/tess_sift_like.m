## X = tess_sift_like (m, n, seed): an m x n SIFT-like data matrix, one point
## per column: non-negative integers, about half of them zero, a few large.
function X = tess_sift_like (m, n, seed)
  rand ("state", seed);
  X = floor (rand (m, n) * 40) + 1;
  X(rand (m, n) < 0.5) = 0;
  large = rand (m, n) < 0.05;
  X(large) = X(large) + 100;
endfunction

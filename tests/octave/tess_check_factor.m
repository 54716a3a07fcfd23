## tess_check_factor (G, P, r, q, K, maxrank): fails unless G, P, r, q are a
## pivoted incomplete Cholesky factorisation of K with at most maxrank
## columns: P a permutation of 1..N with P(1) = 1; G lower trapezoidal, zero
## from column r + 1 on; the pivot columns of K reproduced, K(P, P(1:r)) =
## G * G(1:r, :)' to 1e-10; q the residual trace over the initial trace N.
function tess_check_factor (G, P, r, q, K, maxrank)
  n = rows (K);
  assert (size (G), [n, maxrank]);
  assert (size (P), [1, n]);
  assert (sort (P), 1:n);
  if (n > 0)
    assert (P(1), 1);
  endif
  assert (r == fix (r) && r >= 0 && r <= min (n, maxrank));
  assert (all (all (triu (G, 1) == 0)));
  assert (all (all (G(:, r+1:end) == 0)));
  assert (max (max (abs (K(P, P(1:r)) - G * G(1:r, :)'))) < 1e-10);
  residual = sum (1 - sum (G(r+1:end, :) .^ 2, 2));
  assert (abs (q * n - residual) < 1e-10 * n);
endfunction

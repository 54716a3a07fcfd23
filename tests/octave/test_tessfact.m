## tessfact in octave-cli: the same results as the in-process build, bit for
## bit; the factor of the chi-squared kernel written from its definition.
X = tess_sift_like (128, 300, 1);
calls = {
  {X, 0.002, 0, 300}                    # full rank
  {X, 0.002, 1e-3, 40.9}                # maxrank truncated
  {X, 0.002, 30, 300}                   # stops on the tolerance
  {X, 0.002, 0, 0}                      # no columns
  {X, 0.002, 400, 10}                   # tolerance above N: no step
  {X(:, 1:6), 0.002, NaN, 4}            # NaN tolerance: no step
  {X(:, 1:6), 0.002, -1, 9}             # negative tolerance, maxrank above N
  {zeros(5, 0), 0.5, 0, 3}              # no points
  {zeros(0, 5), 0.5, 0, 5}              # no features
  {[0 0; 1 -1], 0.5, 0, 2}              # zero-sum features
  {[1 2 1 1; 1 1 2 1.1], 0.5, 0, 2}     # tied residuals
};
for k = 1:numel (calls)
  tess_both_builds ("tessfact", 4, calls{k}{:});
endfor
## Only the requested results are returned, all the same bits.
full = tess_both_builds ("tessfact", 4, X(:, 1:20), 0.01, 0, 8);
for nout = 0:3
  part = tess_both_builds ("tessfact", nout, X(:, 1:20), 0.01, 0, 8);
  assert (numel (part), max (nout, 1));
  for k = 1:numel (part)
    assert (tess_same_bits (part{k}, full{k}));
  endfor
endfor

## Against the kernel matrix built in plain Octave.
K = tess_kernel_matrix ("chi2", X, 0.002);
[G, P, r, q] = tessfact (X, 0.002, 0, 300);
assert (max (max (abs (G * G' - K(P, P)))) < 1e-10);
tess_check_factor (G, P, r, q, K, 300);
[G, P, r, q] = tessfact (X, 0.002, 1e-3, 40.9);
assert (r, 40);
tess_check_factor (G, P, r, q, K, 40);
[G, P, r, q] = tessfact ([0 0; 1 -1], 0.5, 0, 2);
assert (G(2, 1), exp (-0.5 * 4));     # 0 and 0 add 0, 1 and -1 add 4
[G, P, r, q] = tessfact (zeros (5, 0), 0.5, 0, 3);
assert (size (G), [0 3]);
assert (size (P), [1 0]);
assert (r, 0);
assert (isnan (q));

## A 128 x 2000 SIFT-like matrix.
X = tess_sift_like (128, 2000, 2);
out = tess_both_builds ("tessfact", 4, X, 0.5, 0, 50);
[G, P, r, q] = out{:};
tess_check_factor (G, P, r, q, tess_kernel_matrix ("chi2", X, 0.5), 50);
assert (r, 50);

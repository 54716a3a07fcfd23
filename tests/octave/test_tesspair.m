## tesspair in octave-cli: the factor of the two-block kernel written from
## its definition, the same bits as the in-process build.
X = tess_sift_like (128, 300, 7);
K = tess_kernel_matrix ("pair", X, 0.002, 64);
out = tess_both_builds ("tesspair", 4, X, 0.002, 0, 300, 64);
[G, P, r, q] = out{:};
assert (max (max (abs (G * G' - K(P, P)))) < 1e-10);
tess_check_factor (G, P, r, q, K, 300);

## One block empty: the kernel never falls below 0.5.
for split = [0 128]
  out = tess_both_builds ("tesspair", 4, X(:, 1:40), 0.05, 0, 1, split);
  assert (all (out{1}(:, 1) >= 0.5));
  K = tess_kernel_matrix ("pair", X(:, 1:40), 0.05, split);
  assert (tess_same_bits (out{1}(:, 1), K(out{2}, 1)));
endfor
## Two identical halves: tessfact on one half, bit for bit.
half = tess_sift_like (10, 12, 8);
pair = tess_both_builds ("tesspair", 4, [half; half], 0.01, 0, 12, 10);
fact = tess_call ("tessfact", 4, half, 0.01, 0, 12);
for k = 1:4
  assert (tess_same_bits (pair{k}, fact{k}));
endfor
## No features with split 0; split 3.7 acts as 3.
[G, P, r, q] = tesspair (zeros (0, 5), 0.5, 0, 5, 0);
assert ([r q], [1 0]);
a = tess_both_builds ("tesspair", 4, X(1:8, 1:10), 0.05, 0, 10, 3.7);
b = tess_call ("tesspair", 4, X(1:8, 1:10), 0.05, 0, 10, 3);
assert (tess_same_bits (a{1}, b{1}));

X = tess_sift_like (128, 2000, 9);
out = tess_both_builds ("tesspair", 4, X, 0.5, 0, 50, 64);
[G, P, r, q] = out{:};
tess_check_factor (G, P, r, q, tess_kernel_matrix ("pair", X, 0.5, 64), 50);
assert (r, 50);

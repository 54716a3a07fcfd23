## tessrbf in octave-cli: the factor of the Gaussian kernel written from its
## definition, the same bits as the in-process build.
X = tess_sift_like (128, 300, 5);
K = tess_kernel_matrix ("rbf", X, 1e-5);
out = tess_both_builds ("tessrbf", 4, X, 1e-5, 0, 300);
[G, P, r, q] = out{:};
assert (max (max (abs (G * G' - K(P, P)))) < 1e-10);
tess_check_factor (G, P, r, q, K, 300);
assert (r > 100);

## E = 5 gives exp (-5 gamma); 1 and -1 add 4; gamma 0 stops at rank 1.
out = tess_both_builds ("tessrbf", 4, [0 1 1; 0 2 -1], 0.3, 0, 1);
assert (out{1}(2, 1), exp (-0.3 * 5));
out = tess_both_builds ("tessrbf", 4, [1 -1], 0.25, 0, 2);
assert (out{1}(2, 1), exp (-0.25 * 4));
[G, P, r, q] = tessrbf (X(:, 1:10), 0, 0, 10);
assert (r, 1);
assert (q, 0);
assert (G(:, 1), ones (10, 1));
tess_both_builds ("tessrbf", 4, zeros (0, 3), 0.5, 0, 3);
tess_both_builds ("tessrbf", 2, X(:, 1:50), 1e-5, 0.1, 20);

X = tess_sift_like (128, 2000, 6);
out = tess_both_builds ("tessrbf", 4, X, 1e-5, 0, 50);
[G, P, r, q] = out{:};
tess_check_factor (G, P, r, q, tess_kernel_matrix ("rbf", X, 1e-5), 50);
assert (r, 50);

## tessgram in octave-cli: the definition's matrix, exactly symmetric with a
## unit diagonal, the same bits as the in-process build.
X = tess_sift_like (128, 2000, 2);
out = tess_both_builds ("tessgram", 1, X, 0.5);
K = out{1};
assert (size (K), [2000 2000]);
assert (tess_same_bits (K, K'));
assert (all (diag (K) == 1));
assert (tess_same_bits (K, tess_kernel_matrix ("chi2", X, 0.5)));

X = tess_sift_like (32, 40, 3);
X(1:5:end) = -0.37 * X(1:5:end);
out = tess_both_builds ("tessgram", 0, X, 0.05);
assert (tess_same_bits (out{1}, tess_kernel_matrix ("chi2", X, 0.05)));
assert (tess_same_bits (out{1}, out{1}'));

assert (size (tessgram (zeros (3, 0), 0.5)), [0 0]);
assert (tessgram ([1; 2; 3], 0.5), 1);
assert (tessgram (zeros (0, 4), 0.5), ones (4));
assert (tessgram (X, 0), ones (40));
K = tessgram ([0 0; 1 -1], 0.5);
assert (K(2, 1), exp (-0.5 * 4));
Y = tess_sift_like (5, 4, 4);
Y(4, 3) = NaN;
K = tessgram (Y, 0.5);
assert (all (diag (K) == 1));
nans = false (4);
nans(3, :) = true;
nans(:, 3) = true;
nans(3, 3) = false;
assert (isnan (K), nans);
tess_both_builds ("tessgram", 1, Y, 0.5);

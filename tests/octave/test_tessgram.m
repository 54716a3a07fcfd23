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

## The cross kernel tessgram(X, Y, gamma): the block of the Gram matrix of
## [X Y], bit for bit, the same bits as the in-process build; feature
## counts must agree.
X = tess_sift_like (16, 30, 5);
Y = tess_sift_like (16, 11, 6);
Y(2, 3) = -Y(2, 3) - 1;
full = tessgram ([X Y], 0.01);
out = tess_both_builds ("tessgram", 1, X, Y, 0.01);
assert (size (out{1}), [30 11]);
assert (tess_same_bits (out{1}, full(1:30, 31:41)));
assert (tess_same_bits (tessgram (X, X, 0.01), tessgram (X, 0.01)));
assert (size (tessgram (X, zeros (16, 0), 0.5)), [30 0]);
for bad = {{X, Y(1:15, :), 0.5, "tessgram:badData"}, {X, Y, NaN, "tessgram:badGamma"}, ...
           {X, Y, 0.5, 1, "tessgram:tooManyInputs"}}
  args = bad{1};
  try
    tessgram (args{1:end-1});
    error ("no error for %s", args{end});
  catch e
    assert (e.identifier, args{end});
  end_try_catch
endfor

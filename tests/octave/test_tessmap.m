## tessmap: new points through a factor. The columns of X that are not
## pivots get their rows of G bit for bit, the pivots theirs to rounding;
## Z * Z' approximates the kernel of new points; a factor that does not fit
## X is refused.
X = tess_sift_like (20, 300, 41);
gamma = 1 / 700;
[G, P, rank] = tessfact (X, gamma, 0, 25);
Z = tessmap (X, X, G, P, rank, gamma);
Zp = Z(P, :);                    # in the order of the rows of G
others = rank+1:columns (X);
assert (tess_same_bits (Zp(others, :), G(others, 1:rank)));
assert (max (max (abs (Zp(1:rank, :) - G(1:rank, 1:rank)))) < 1e-12);

Y = tess_sift_like (20, 40, 42);
F = tessmap (Y, X, G, P, rank, gamma);
K = tessgram (Y, gamma);
assert (norm (K - F * F', "fro") / norm (K, "fro") < 0.5);
assert (size (tessmap (Y, X, G, P, 0, gamma)), [40 0]);

for bad = {{G(1:end-1, :), P, rank}, {G, P(1:end-1), rank}, {G, P, 26}, {G, P, 2.5}}
  args = bad{1};
  try
    tessmap (Y, X, args{:}, gamma);
    error ("no error");
  catch e
    assert (e.identifier, "tessmap:badFactor");
  end_try_catch
endfor
text = evalc ("help tessmap");
assert (! isempty (strfind (text, "Z = tessmap(Y, X, G, P, rank, gamma)")));

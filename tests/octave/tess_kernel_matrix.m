## K = tess_kernel_matrix (kind, X, gamma, split): a kernel matrix of the
## columns of X written from the kernel's definition, with a unit diagonal:
##   "chi2"  exp (-gamma * D), D the chi-squared distance
##   "rbf"   exp (-gamma * E), E the squared Euclidean distance
##   "pair"  0.5 * (second + first), first and second the chi-squared
##           kernels over features 1..split and split+1..M
function K = tess_kernel_matrix (kind, X, gamma, split)
  m = rows (X);
  n = columns (X);
  switch (kind)
    case "chi2"
      K = exp (-gamma * tess_chi2_distance (X, 1:m));
    case "rbf"
      E = zeros (n, n);
      for f = 1:m
        a = X(f, :)';
        d = a - a';
        E = E + d .* d;
      endfor
      K = exp (-gamma * E);
    case "pair"
      first = exp (-gamma * tess_chi2_distance (X, 1:split));
      second = exp (-gamma * tess_chi2_distance (X, split+1:m));
      K = 0.5 * (second + first);
    otherwise
      error ("tesstest:kind", "unknown kernel %s", kind);
  endswitch
  K(1:n+1:end) = 1;
endfunction

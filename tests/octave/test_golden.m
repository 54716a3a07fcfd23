## The golden cases through the Octave build, bit for bit.
folder = fullfile (getenv ("TESS_SOURCE_DIR"), "tests", "data", "golden", "inmem");
files = dir (fullfile (folder, "*.txt"));
assert (numel (files), 8);
names = struct ("chi2", "tessfact", "rbf", "tessrbf", "pair", "tesspair");
for k = 1:numel (files)
  g = tess_read_golden (fullfile (folder, files(k).name));
  if (strcmp (g.kernel, "gram"))
    K = tessgram (g.X, g.gamma);
    if (! tess_same_bits (K, g.K))
      error ("tesstest:golden", "%s: K differs", files(k).name);
    endif
    continue;
  endif
  args = {g.X, g.gamma, g.tol, g.maxrank};
  if (strcmp (g.kernel, "pair"))
    args{end+1} = g.split;
  endif
  out = tess_call (names.(g.kernel), 4, args{:});
  expected = {g.G, g.P, g.rank, g.ratio};
  for r = 1:4
    if (! tess_same_bits (out{r}, expected{r}))
      error ("tesstest:golden", "%s: result %d differs", files(k).name, r);
    endif
  endfor
endfor

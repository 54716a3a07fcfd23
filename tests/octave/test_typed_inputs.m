## uint8 and single data matrices are read as they are (no double copy):
## every in-memory extension gives the bits of the double matrix holding the
## same values, on the Octave build and on the in-process build.
X = tess_sift_like (19, 61, 7);                # integers 0..255
Y = tess_sift_like (19, 13, 8);
S = single (X / 7 - 3);                         # full single mantissas, both signs
T = single (Y / 5 - 2);
cases = {{uint8(X), X, uint8(Y), Y}, {S, double(S), T, double(T)}};
for c = 1:numel (cases)
  [A, D, B, E] = cases{c}{:};
  calls = {{"tessfact", 4, 0.01, 0, 12}, ...
           {"tessfact", 4, 0.01, 0, 12, "pivot", "random", "seed", 5}, ...
           {"tessfact", 4, 0.02, 0, 12, "pivot", "accelerated", "seed", 3}, ...
           {"tessrbf", 4, 1e-4, 0, 12}, ...
           {"tessrbf", 4, 1e-4, 0, 12, "pivot", "random"}, ...
           {"tesspair", 4, 0.01, 0, 12, 7}, ...
           {"tessgram", 1, 0.02}};
  for k = 1:numel (calls)
    name = calls{k}{1};
    nout = calls{k}{2};
    rest = calls{k}(3:end);
    got = tess_both_builds (name, nout, A, rest{:});
    want = tess_call (name, nout, D, rest{:});
    for r = 1:nout
      if (! tess_same_bits (got{r}, want{r}))
        error ("tesstest:typed", "%s on %s: result %d differs from the double matrix's",
               name, class (A), r);
      endif
    endfor
  endfor
  ## The cross kernel: Y of X's class, or double.
  want = tess_call ("tessgram", 1, D, E, 0.02);
  for other = {B, E}
    got = tess_both_builds ("tessgram", 1, A, other{1}, 0.02);
    assert (tess_same_bits (got{1}, want{1}));
  endfor
endfor
## A Y of a third class is refused, naming the rule.
tess_expect_bad_call ("tessgram", 1, "tessgram:badData", uint8 (X), single (Y), 0.5);
tess_expect_bad_call ("tessgram", 1, "tessgram:badData", X, uint8 (Y), 0.5);

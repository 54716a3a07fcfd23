## Octave 7 hands an integer literal of 2^53 or more typed in a call to an
## extension with the integer's bits where the double should be; through a
## variable the same value is a plain double. Both must give the value typed:
## the same results, or the same error.
X = tess_sift_like (6, 4, 1);
function check_same (name, typed, held)
  nout = 4;
  if (strcmp (name, "tessgram"))
    nout = 1;
  endif
  a = {}; b = {}; ea = ""; eb = "";
  try
    a = cell (1, nout);
    [a{:}] = feval (name, typed{:});
  catch e
    ea = e.message;
  end_try_catch
  try
    b = cell (1, nout);
    [b{:}] = feval (name, held{:});
  catch e
    eb = e.message;
  end_try_catch
  if (! strcmp (ea, eb))
    error ("tesstest:literal", "%s: errors differ: \"%s\" and \"%s\"", name, ea, eb);
  endif
  for k = 1:numel (a)
    if (isempty (ea) && ! tess_same_bits (a{k}, b{k}))
      error ("tesstest:literal", "%s: output %d differs between literal and variable", name, k);
    endif
  endfor
endfunction

t = 9007199254740992;
check_same ("tessfact", {X, 0.5, 9007199254740992, 3}, {X, 0.5, t, 3});
check_same ("tessfact", {X, 9007199254740992, 0, 3}, {X, t, 0, 3});
check_same ("tessfact", {X, 0.5, 0, 9007199254740992}, {X, 0.5, 0, t});
check_same ("tessfact", {X, 0.5, 0, 3, "pivot", "random", "seed", 9007199254740992},
            {X, 0.5, 0, 3, "pivot", "random", "seed", t});
u = 18446744073709551615;
check_same ("tessrbf", {X, 0.5, 18446744073709551615, 3}, {X, 0.5, u, 3});
v = -9007199254740993;
check_same ("tesspair", {X, -9007199254740993, 0, 3, 2}, {X, v, 0, 3, 2});
check_same ("tesspair", {X, 0.5, 0, 3, 9007199254740992}, {X, 0.5, 0, 3, t});
check_same ("tessgram", {X, 9007199254740992}, {X, t});
## The tolerance of 2^53 stops the factorisation at once.
[~, ~, rank] = tessfact (X, 0.5, 9007199254740992, 3);
assert (rank, 0);

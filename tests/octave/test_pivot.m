## The 'pivot' and 'seed' options in octave-cli: the Octave build gives the
## in-process build's bits; its pivots follow the random rule replayed in
## plain Octave (tess_random_pivots) for several seeds, with duplicate points
## and a negative tolerance (zero and negative residuals); G * G' equals the
## kernel on the pivot columns, for the accelerated rule too, whose pivots
## depend on the seed and differ from the random rule's; a bad option raises
## the same error in both builds.

## SplitMix64 from 0 starts 0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4.
state = [0 0 0 0];
[u, state] = tess_splitmix64 (state);
assert (u, double (bitshift (0xE220A8397B1DCDAF, -11)) * 2^-53);
[u, state] = tess_splitmix64 (state);
assert (u, double (bitshift (0x6E789E6AA1B965F4, -11)) * 2^-53);

X = tess_sift_like (16, 90, 4);
X(:, 60:89) = X(:, 1:30);                # duplicates
gamma = 1 / 300;
calls = {
  "tessfact", {X, gamma, -1, 95}, tess_kernel_matrix("chi2", X, gamma)
  "tessrbf",  {X, gamma / 64, 0, 40}, tess_kernel_matrix("rbf", X, gamma / 64)
  "tesspair", {X, gamma, 0, 50, 7}, tess_kernel_matrix("pair", X, gamma, 7)
};
for c = 1:rows (calls)
  [name, args, K] = calls{c, :};
  for seed = [0, 1, 7, 2^40, 2^53]
    out = tess_both_builds (name, 4, args{:}, "pivot", "random", "seed", seed);
    [G, P, rank] = out{:};
    tess_random_pivots (G, P, rank, seed);
    if (seed == 0)                       # the replay tells seeds apart
      try
        tess_random_pivots (G, P, rank, 1);
        error ("tesstest:replay", "%s: seed 1 replays the pivots of seed 0", name);
      catch e
        assert (e.identifier, "tesstest:pivot");
      end_try_catch
    endif
    pivots = P(1:rank);
    err = max (max (abs (G * G(1:rank, :)' - K(P, pivots))));
    assert (err < 1e-10, sprintf ("%s seed %d: G * G' off the kernel by %g", name, seed, err));
  endfor
  for seed = [0, 3, 2^53]
    out = tess_both_builds (name, 4, args{:}, "pivot", "accelerated", "seed", seed);
    [G, P, rank] = out{:};
    pivots = P(1:rank);
    err = max (max (abs (G * G(1:rank, :)' - K(P, pivots))));
    assert (err < 1e-10, sprintf ("%s accelerated seed %d: G * G' off the kernel by %g", name,
                                  seed, err));
    assert (numel (unique (pivots)), rank);
    random = tess_call (name, 2, args{:}, "pivot", "random", "seed", seed){2};
    assert (! isequal (random(1:rank), pivots));
    if (seed == 0)
      assert (tess_same_bits (tess_call (name, 2, args{:}, "pivot", "accelerated"){2}, P));
      other = tess_call (name, 2, args{:}, "pivot", "accelerated", "seed", 1){2};
      assert (! isequal (other(1:rank), pivots));
    endif
  endfor
  ## Greedy by name is the call without options; the seed alone changes nothing.
  plain = tess_both_builds (name, 4, args{:});
  for options = {{"pivot", "greedy"}, {"seed", 5}}
    named = tess_both_builds (name, 4, args{:}, options{1}{:});
    for k = 1:4
      assert (tess_same_bits (named{k}, plain{k}));
    endfor
  endfor
  ## The seed defaults to 0.
  assert (tess_same_bits (tess_call (name, 2, args{:}, "pivot", "random"){2},
                          tess_call (name, 2, args{:}, "pivot", "random", "seed", 0){2}));
  bad = {
    {"pivots", "random"}, "badOption"
    {"pivot"}, "badOption"
    {"seed", 1, 2}, "badOption"
    {"pivot", "best"}, "badPivot"
    {"pivot", "Accelerated"}, "badPivot"
    {"pivot", 1}, "badPivot"
    {"seed", -1}, "badSeed"
    {"seed", 0.5}, "badSeed"
    {"seed", NaN}, "badSeed"
    {"seed", 2^53 + 2}, "badSeed"
    {"seed", int32(3)}, "badSeed"
  };
  for b = 1:rows (bad)
    tess_expect_bad_call (name, 4, [name ":" bad{b, 2}], args{:}, bad{b, 1}{:});
  endfor
endfor

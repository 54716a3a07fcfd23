## tess_random_pivots (G, P, rank, seed): fails unless the first RANK pivots
## of the factor G, P follow the random pivot rule from SEED, replayed here
## from the rule's definition: before step k the residuals of positions
## k..N-1 are 1 less the squares of their rows' first k columns (in column
## order); u is the next SplitMix64 draw; the pivot is the first position
## whose running sum of the positive residuals, in position order, exceeds
## u times their sum (the last positive one if none does), or the greedy
## choice when that sum is 0 or infinite.
function tess_random_pivots (G, P, rank, seed)
  n = numel (P);
  row = zeros (1, n);
  row(P) = 1:n;                          # row of G of each point
  order = 1:n;                           # point at each position
  state = mod (floor (seed ./ 2 .^ [0 16 32 48]), 65536);
  for k = 0:rank - 1
    rows = row(order(k+1:n));
    r = ones (n - k, 1);
    for t = 1:k
      r = r - G(rows, t) .* G(rows, t);
    endfor
    [u, state] = tess_splitmix64 (state);
    positive = find (r > 0);
    sums = cumsum (r(positive));
    if (isempty (sums) || ! (sums(end) > 0) || isinf (sums(end)))
      [largest, p] = max ([0; r]);       # the first strict maximum above 0
      p = max (p - 1, 1);
    else
      p = find (sums > u * sums(end), 1);
      if (isempty (p))
        p = numel (positive);
      endif
      p = positive(p);
    endif
    p = k + p;
    if (order(p) != P(k + 1))
      error ("tesstest:pivot", "seed %d, step %d: pivot %d, the rule gives %d", seed, k,
             P(k + 1), order(p));
    endif
    order([k + 1, p]) = order([p, k + 1]);
  endfor
endfunction

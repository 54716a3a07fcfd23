% TESSFACT  Pivoted incomplete Cholesky factor of the chi-squared kernel matrix.
%
%   [G, P, rank, ratio] = tessfact(X, gamma, tol, maxrank)
%
%   X        M x N real double matrix: the N points are the COLUMNS of X,
%            each of M features (for SIFT descriptors M = 128).
%   gamma    kernel parameter: k(a, b) = exp(-gamma * D(a, b)), with the
%            chi-squared distance D(a, b) = sum_f (a_f - b_f)^2 / (a_f + b_f)
%            (where a_f + b_f = 0 the divisor is 1). A good start is 1 / the mean
%            distance between the points (tessbatch --gamma auto).
%   tol      stop once the residual trace is not above tol (0: run to maxrank).
%   maxrank  the columns of G, truncated toward zero (2.9 acts as 2).
%
%   G        N x maxrank: K(P, P) ~ G * G'. Row j belongs to point P(j);
%            the columns from the reached rank on are 0.
%   P        1 x N: the 1-based point numbers (columns of X) in the order of
%            the rows of G, the pivots first.
%   rank     the number of columns computed.
%   ratio    the residual trace at the end divided by the initial trace (N).
%
%   All four arguments are required; there are no defaults. At least one
%   result is returned, at most four.
%
%   [...] = tessfact(..., 'pivot', RULE, 'seed', S) chooses the pivots by
%   RULE: 'greedy' (the largest residual first, the default), 'random' (each
%   drawn in proportion to the residuals) or 'accelerated' (the random rule's
%   distribution, drawn in a few rounds of proposals accepted by rejection);
%   S, a whole number from 0 to 2^53 (default 0), fixes the random rules'
%   draws. docs/pivot-rules.md compares the rules.
%
%   Errors (identifier tessfact:NAME): notEnoughInputs, tooManyInputs,
%   tooManyOutputs, badData (X is not a real, full double matrix), badGamma,
%   badTolerance, badMaxRank (NaN or negative), badOption, badPivot, badSeed,
%   outOfMemory.
%
%   Example:
%     X = rand(128, 500) * 255;            % 500 points of 128 features
%     [G, P, r, q] = tessfact(X, 1e-4, 0, 50);
%     K = G * G';                          % ~ the kernel of X(:, P)
%
%   See also TESSPAIR, TESSRBF, TESSGRAM, TESSDESC.

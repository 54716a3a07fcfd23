% TESSPAIR  Pivoted incomplete Cholesky factor of the mean of two chi-squared
% kernels, one over each block of features.
%
%   [G, P, rank, ratio] = tesspair(X, gamma, tol, maxrank, split)
%
%   X        M x N real double matrix: the N points are the COLUMNS of X.
%   gamma    kernel parameter of both blocks: the kernel is
%            (exp(-gamma * D(a1, b1)) + exp(-gamma * D(a2, b2))) / 2, with D
%            the chi-squared distance, a1 the features 1 to split and a2 the
%            features split + 1 to M of a point.
%   tol      stop once the residual trace is not above tol.
%   maxrank  the columns of G, truncated toward zero.
%   split    the number of features in the first block, 0 to M (truncated
%            toward zero).
%
%   G, P, rank, ratio as for TESSFACT: K(P, P) ~ G * G', P 1-based (1 x N),
%   the reached rank, and the final residual trace divided by N.
%
%   Options 'pivot' ('greedy', 'random' or 'accelerated') and 'seed' as for
%   TESSFACT.
%
%   All five arguments are required. Errors (tesspair:NAME): notEnoughInputs,
%   tooManyInputs, tooManyOutputs, badData, badGamma, badTolerance,
%   badMaxRank, badSplit (outside 0..M), badOption, badPivot, badSeed,
%   outOfMemory.
%
%   Example:
%     X = [rand(64, 300); rand(64, 300)] * 255;   % two 64-feature blocks
%     [G, P, r] = tesspair(X, 2e-4, 0, 40, 64);
%
%   See also TESSFACT, TESSRBF.

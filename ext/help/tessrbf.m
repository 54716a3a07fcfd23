% TESSRBF  Pivoted incomplete Cholesky factor of the Gaussian kernel matrix.
%
%   [G, P, rank, ratio] = tessrbf(X, gamma, tol, maxrank)
%
%   X        M x N real double matrix: the N points are the COLUMNS of X.
%   gamma    kernel parameter: k(a, b) = exp(-gamma * |a - b|^2).
%   tol      stop once the residual trace is not above tol.
%   maxrank  the columns of G, truncated toward zero.
%
%   G, P, rank, ratio as for TESSFACT: K(P, P) ~ G * G', P 1-based (1 x N),
%   the reached rank, and the final residual trace divided by N.
%
%   Options 'pivot' ('greedy', 'random' or 'accelerated') and 'seed' as for
%   TESSFACT.
%
%   All four arguments are required. Errors (tessrbf:NAME): notEnoughInputs,
%   tooManyInputs, tooManyOutputs, badData, badGamma, badTolerance,
%   badMaxRank, badOption, badPivot, badSeed, outOfMemory.
%
%   Example:
%     X = randn(10, 1000);
%     [G, P, r, q] = tessrbf(X, 0.05, 1e-6, 100);
%
%   See also TESSFACT, TESSPAIR.

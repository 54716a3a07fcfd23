% TESSGRAM  The full chi-squared kernel (Gram) matrix.
%
%   K = tessgram(X, gamma)
%   K = tessgram(X, Y, gamma)
%
%   X      M x N real double matrix: the N points are the COLUMNS of X.
%   gamma  kernel parameter: K(i, j) = exp(-gamma * D(X(:, i), X(:, j))),
%          with the chi-squared distance D(a, b) = sum_f (a_f - b_f)^2 /
%          (a_f + b_f) (where a_f + b_f = 0 the divisor is 1).
%
%   K      N x N, exactly symmetric, with a unit diagonal. It takes 8 N^2
%          bytes; for large N factor the kernel instead (TESSFACT).
%
%   With Y (M x NY, the points are its COLUMNS too): the NX x NY cross
%   kernel K(i, j) = exp(-gamma * D(X(:, i), Y(:, j))), every entry
%   evaluated; the bits of tess.chi2_gram(X', Y', gamma) in Python. TESSMAP
%   maps new points through a factor with it.
%
%   Both arguments are required; one result. Errors (tessgram:NAME):
%   notEnoughInputs, tooManyInputs, tooManyOutputs, badData, badGamma,
%   outOfMemory.
%
%   Example:
%     X = rand(128, 200) * 255;
%     K = tessgram(X, 1e-4);
%
%   See also TESSFACT, TESSMAP.

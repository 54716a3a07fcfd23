% TESSMAP  Maps new points through a chi-squared factor: their rows of the
% factor, as the factorisation would have computed them.
%
%   Z = tessmap(Y, X, G, P, rank, gamma)
%
%   Y      M x NY real double matrix: the new points are the COLUMNS of Y.
%   X      M x N, the points that were factored, G, P and rank what
%          [G, P, rank] = tessfact(X, gamma, tol, maxrank) returned for them
%          (or tesspair's, rbf aside: the kernel here is the chi-squared one).
%   gamma  the gamma of the factorisation.
%
%   Z      NY x rank, Z * Z' ~ tessgram(Y, gamma): with the pivots
%          X(:, P(1:rank)) and their triangle L = G(1:rank, 1:rank),
%            Z = tessgram(Y, pivots, gamma) / L'
%          computed by the elimination and scaling of the factorisation:
%          for k = 1..rank, column k less Z(:, t) * L(k, t) for t = 1..k-1
%          in that order, then divided by L(k, k). So a column of X that is
%          not a pivot gets its row of G bit for bit, and Z equals the
%          Python transform ChiSquaredICD(...).transform(Y') bit for bit
%          when both factor the same points with the same gamma and rank.
%          The cost is NY * rank * (M + rank) operations (the kernel in the
%          MEX file tessgram, the elimination in rank^2 / 2 Octave steps).
%
%   Errors (tessmap:NAME): badFactor (G, P and rank do not fit X), and
%   those of tessgram (tessgram:badData, ...).
%
%   Example:
%     X = rand(128, 2000) * 255;  Y = rand(128, 50) * 255;
%     gamma = 1e-4;
%     [G, P, rank] = tessfact(X, gamma, 0, 100);
%     Z = tessmap(Y, X, G, P, rank, gamma);   % features of the new points
%
%   See also TESSFACT, TESSGRAM.
function Z = tessmap(Y, X, G, P, rank, gamma)
  if nargin != 6
    print_usage();
  end
  n = columns(X);
  if ! (isscalar(rank) && rank == fix(rank) && rank >= 0 && rank <= columns(G) && rank <= n ...
        && rows(G) == n && numel(P) == n)
    error('tessmap:badFactor', ...
          'G (%d x %d), P (%d entries) and rank %g do not fit X (%d points)', ...
          rows(G), columns(G), numel(P), rank, n);
  end
  pivots = X(:, P(1:rank));
  L = G(1:rank, 1:rank);
  Z = tessgram(Y, pivots, gamma);
  % Each product subtracted on its own, in the factorisation's order.
  for k = 1:rank
    for t = 1:k-1
      Z(:, k) = Z(:, k) - Z(:, t) * L(k, t);
    end
    Z(:, k) = Z(:, k) / L(k, k);
  end
end

% tessdesc('bike', FOLDER, 20, 2, 100, 0.5) on a sample folder writes
% P_20_bike, G_20_bike and m_20_bike into the kernel directory: every point
% once in the pivot file, n x 100 factor values whose computed columns give
% the chi-squared kernel back, and the reached rank. Then the first 3.5
% files, rounded to 4, with a maximum rank above their number of points.
s = tessdesc_setup();
[scratch, cleanup] = tessdesc_scratch();
counts = [4 3 0 5 2 4 1 3 4 2 3 5 0 2 4 3 1 2 3 4];
X = tessdesc_fixture(scratch, counts, 16);
n = columns(X);
r = tessdesc_results(s.kernel, 20, 'bike');
r.delete();

tessdesc('bike', [scratch '/'], 20, 2, 100, 0.5);

P = sscanf(fileread(r.P), '%d');
G = reshape(sscanf(fileread(r.G), '%f'), [], 100);
rank = str2double(fileread(r.m));
assert(isequal(sort(P), (1:n)'), 'the pivot file must hold every point once');
assert(P(1) == 1, 'the first pivot is the first point');
assert(rows(G) == n, 'the factor file must hold n x 100 values');
assert(rank >= 1 && rank <= n && rank == fix(rank), 'rank file: %s', fileread(r.m));
assert(all(all(G(:, rank+1:end) == 0)), 'columns from the reached rank on must be 0');
assert(all(all(triu(G(:, 1:rank), 1) == 0)), 'G must be 0 above the diagonal');

% K(P, P) ~ G G', the kernel written out from its definition.
Y = X(:, P);
K = ones(n);
for i = 1:n
  for j = 1:n
    if i != j
      a = Y(:, i);
      b = Y(:, j);
      d = a + b;
      d(d == 0) = 1;
      K(i, j) = exp(-0.5 * sum((a - b) .^ 2 ./ d));
    end
  end
end
err = max(max(abs(G * G' - K)));
assert(err < 1e-4, 'G G'' differs from K(P, P) by %g', err);
r.delete();

% 3.5 files are 4: the first 12 points, all pivots after 12 of 30 columns.
r = tessdesc_results(s.kernel, 4, 'bike');
r.delete();
tessdesc('bike', [scratch '/'], 3.5, 2, 30, 0.5);
assert(isequal(sort(sscanf(fileread(r.P), '%d')), (1:12)'), 'pivot file of 4 files');
G = sscanf(fileread(r.G), '%f');
assert(numel(G) == 12 * 30 && all(G(12 * 12 + 1:end) == 0), 'factor file of 4 files');
assert(strcmp(fileread(r.m), '12'), 'rank file of 4 files: %s', fileread(r.m));
r.delete();
clear cleanup

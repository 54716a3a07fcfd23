% tessdesc and dirlist write the same pivot and factor files as tessbatch
% for the same folder, number of files, rank, budget and gamma, whatever the
% budget lets them cache; tessdesc adds the reached rank, dirlist does not.
s = tessdesc_setup();
[scratch, cleanup] = tessdesc_scratch();
counts = [6 0 4 7 1 5 3 0 2 6 4 3 5 1 2 6 3 4 2 5];  % 20 files, two of them empty
tessdesc_fixture([scratch '/lala'], counts, 12);
mkdir([scratch '/output']);

% tessbatch's built-in settings: "lala/", 20 files, rank 50, budget 14, gamma 0.5.
[status, text] = system(sprintf('cd ''%s'' && ''%s'' > stdout 2> stderr', scratch, s.tessbatch));
assert(status == 0, 'tessbatch failed: %s', text);
P = fileread([scratch '/output/P_20']);
G = fileread([scratch '/output/G_20']);
rank = numel(strfind(fileread([scratch '/stderr']), 'nbre of iterations : '));
assert(numel(P) > 0 && numel(G) > 0 && rank > 0);

folder = [scratch '/lala/'];
for budget = [14 2 0]
  name = sprintf('batch_budget%d', budget);
  r = tessdesc_results(s.kernel, 20, name);
  r.delete();
  tessdesc(name, folder, 20, budget, 50, 0.5);
  assert(isequal(fileread(r.P), P), 'tessdesc, budget %d: pivot file differs from tessbatch''s', budget);
  assert(isequal(fileread(r.G), G), 'tessdesc, budget %d: factor file differs from tessbatch''s', budget);
  assert(isequal(fileread(r.m), sprintf('%d', rank)), 'tessdesc, budget %d: rank file', budget);
  r.delete();
end

r = tessdesc_results(s.kernel, 20, 'batch_dirlist');
r.delete();
dirlist('batch_dirlist', folder, 20, 14, 50, 0.5);
assert(isequal(fileread(r.P), P), 'dirlist: pivot file differs from tessbatch''s');
assert(isequal(fileread(r.G), G), 'dirlist: factor file differs from tessbatch''s');
assert(! exist(r.m, 'file'), 'dirlist wrote a rank file');
r.delete();
clear cleanup

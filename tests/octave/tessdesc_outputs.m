% [P, G, rank] = tessdesc(...) and dirlist(...) return what they write: P
% and the rank as in their files, G bit for bit what the factor file holds
% to 6 digits (read back as the README shows); more than three outputs are
% refused before any work. TESS_KERNEL_DIR in the environment, read at each
% call, moves the result files.
s = tessdesc_setup();
[scratch, cleanup] = tessdesc_scratch();
counts = [6 0 4 7 1];
tessdesc_fixture([scratch '/lala'], counts, 12);
folder = [scratch '/lala/'];
n = sum(counts);

for name = {'tessdesc', 'dirlist'}
  f = str2func(name{1});
  r = tessdesc_results(s.kernel, 5, 'outputs');
  r.delete();
  [P, G, rank] = f('outputs', folder, 5, 1, 30, 0.5);
  assert(isequal(size(P), [1 n]) && isequal(size(G), [n 30]), '%s: sizes', name{1});
  assert(isequal(P, load(r.P)), '%s: P differs from the pivot file', name{1});
  assert(isequal(sprintf('%g ', G), fileread(r.G)), '%s: G differs from the factor file', name{1});
  assert(max(max(abs(G - reshape(load(r.G), n, [])))) < 1e-5, '%s: reshape(load(...))', name{1});
  assert(rank == n, '%s: rank %d', name{1}, rank);
  if strcmp(name{1}, 'tessdesc')
    assert(str2double(fileread(r.m)) == rank, 'rank file');
  end
  P1 = f('outputs', folder, 5, 1, 30, 0.5);
  assert(isequal(P1, P), '%s: one output', name{1});
  r.delete();

  try
    [a, b, c, d] = f('outputs', folder, 5, 1, 30, 0.5);
    error('no error for four outputs');
  catch e
    assert(strcmp(e.identifier, [name{1} ':tooManyOutputs']), e.identifier);
  end
  assert(! exist(r.P, 'file'), '%s: four outputs wrote results', name{1});
end

moved = [scratch '/moved'];
mkdir(moved);
setenv('TESS_KERNEL_DIR', moved);  % no closing '/': one is added
tessdesc('env', folder, 5, 1, 5, 0.5);
setenv('TESS_KERNEL_DIR', '');     % empty: the build setting again
dirlist('env', folder, 5, 1, 5, 0.5);
unsetenv('TESS_KERNEL_DIR');
assert(exist([moved '/P_5_env'], 'file') && exist([moved '/m_5_env'], 'file'), 'moved results');
r = tessdesc_results(s.kernel, 5, 'env');
assert(exist(r.P, 'file') && ! exist(r.m, 'file'), 'results in the built-in kernel directory');
r.delete();
clear cleanup

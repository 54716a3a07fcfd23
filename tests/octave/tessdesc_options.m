% tessdesc and dirlist with gamma 'auto' (the rule and the line of tessbatch
% --gamma auto), the option 'quiet' (no iteration lines, errors still
% raised), 'lookahead' and 'scratch' (the same factor with a budget of 0);
% the errors for a folder string without its closing '/' and for a
% kernel directory that does not exist.
s = tessdesc_setup();
[scratch, cleanup] = tessdesc_scratch();
folder = [scratch '/lala/'];
tessdesc_fixture(folder, [5 0 7], 9);

% 'auto' is tessbatch --gamma auto: the same factor file, and the gamma it
% prints gives the same bits when passed as a number.
out = [scratch '/out'];
[status, text] = system(sprintf('''%s'' --dir ''%s'' --files 3 --rank 6 --gamma auto --output ''%s'' 2>&1', ...
                                s.tessbatch, folder, out));
assert(status == 0, text);
line = regexp(text, 'gamma : [^\n]*', 'match', 'once');
assert(! isempty(line), text);
gamma = str2double(line(9:end));
for name = {'tessdesc', 'dirlist'}
  f = str2func(name{1});
  r = tessdesc_results(s.kernel, 3, 'auto');
  [P, G, rank] = f('auto', folder, 3, 1, 6, 'auto');
  assert(strcmp(fileread(r.G), fileread([out '/G_3'])), '%s: G differs from tessbatch', name{1});
  assert(strcmp(fileread(r.P), fileread([out '/P_3'])), '%s: P differs from tessbatch', name{1});
  [P2, G2] = f('auto', folder, 3, 1, 6, gamma, 'quiet', true);
  assert(tess_same_bits(G, G2) && isequal(P, P2), '%s: auto is not the printed gamma', name{1});
  [P3, G3] = f('auto', folder, 3, 1, 6, 'auto', 'QUIET', false);
  assert(tess_same_bits(G, G3), '%s: quiet changes the factor', name{1});
  for B = [2 5 64]
    [P4, G4, rank4] = f('auto', folder, 3, 0, 6, 'auto', 'lookahead', B, 'quiet', true);
    assert(tess_same_bits(G, G4) && isequal(P, P4) && rank4 == rank, ...
           '%s: lookahead %d changes the factor', name{1}, B);
  end
  % 'scratch': a store in the folder named, or none; the same factor, and
  % the folder empty after.
  store = [scratch '/store'];
  mkdir(store);
  for where = {store, 'none'}
    [P5, G5, rank5] = f('auto', folder, 3, 0, 6, 'auto', 'scratch', where{1}, 'quiet', true);
    assert(tess_same_bits(G, G5) && isequal(P, P5) && rank5 == rank, ...
           '%s: scratch %s changes the factor', name{1}, where{1});
  end
  assert(numel(dir(store)) == 2, '%s: a store was left in %s', name{1}, store);
  r.delete();
end

% What a session shows: the gamma line, the iteration lines unless quiet.
function text = session(s, call)
  [status, text] = system(sprintf('octave-cli --no-gui --norc --quiet --eval "addpath(''%s''); %s" 2>&1', ...
                                  fullfile(s.build, 'mex', 'octave-test'), call));
  assert(status == 0, text);
end
loud = session(s, sprintf('tessdesc(''loud'', ''%s'', 3, 1, 6, ''auto'')', folder));
quiet = session(s, sprintf('tessdesc(''quiet'', ''%s'', 3, 1, 6, ''auto'', ''quiet'', true)', folder));
assert(numel(strfind(loud, 'nbre of iterations')) == 6, loud);
assert(isempty(strfind(quiet, 'nbre of iterations')), quiet);
for t = {loud, quiet}
  assert(! isempty(strfind(t{1}, line)), 'no "%s" in:\n%s', line, t{1});
end
assert(! isempty(strfind(quiet, 'computing ICD...done')), quiet);
quiet = session(s, sprintf('dirlist(''quiet'', ''%s'', 3, 1, 6, 0.01, ''quiet'', 1)', folder));
assert(isempty(strfind(quiet, 'nbre of iterations')), quiet);
cellfun(@(name) tessdesc_results(s.kernel, 3, name).delete(), {'loud', 'quiet'});

% Bad options and gammas; a quiet call still raises its errors.
cases = {
  {'x', folder, 3, 1, 2, 'quiet'},               'tessdesc:badOption',    'has no value'
  {'x', folder, 3, 1, 2, 0.5, 'quiet', 'yes'},   'tessdesc:badQuiet',     'true or false'
  {'x', folder, 3, 1, 2, 0.5, 'quiet', 2},       'tessdesc:badQuiet',     'true or false'
  {'x', folder, 3, 1, 2, 0.5, 'lookahead', 0},   'tessdesc:badLookahead', 'whole number from 1'
  {'x', folder, 3, 1, 2, 0.5, 'lookahead', 2.5}, 'tessdesc:badLookahead', 'whole number from 1'
  {'x', folder, 3, 1, 2, 0.5, 'lookahead'},      'tessdesc:badOption',    'has no value'
  {'x', folder, 3, 1, 2, 0.5, 'scratch', 3},     'tessdesc:badScratch',   'scratch'
  {'x', folder, 3, 'quiet', true, 'loud', 1},    'tessdesc:badOption',    'argument 6'
  {'x', folder, 3, 1, 2, 'median'},              'tessdesc:badGamma',     '''auto'''
  {'x', folder, 3, 1, 2, 0.5, 1, 'quiet', true}, 'tessdesc:tooManyInputs', 'Too many'
  {'x', [scratch '/lala'], 3, 'quiet', true},    'tessdesc:noPoints',     ['did you mean ''' scratch '/lala/''?']
  {'x', [scratch '/empty/'], 3, 'quiet', true},  'tessdesc:cannotListDirectory', 'empty'
};
for k = 1:rows(cases)
  [args, id, part] = cases{k, :};
  try
    tessdesc(args{:});
    error('tessdesc_test:noError', 'case %d (%s) raised no error', k, id);
  catch e
    assert(strcmp(e.identifier, id), 'case %d: expected %s, got %s: %s', k, id, e.identifier, e.message);
    assert(! isempty(strfind(e.message, part)), 'case %d: "%s" lacks "%s"', k, e.message, part);
  end
end
[P, G, rank] = tessdesc('x', folder, 3, 'quiet', true);  % options right after the folder
assert(rank == 12 && columns(G) == 100);
tessdesc_results(s.kernel, 3, 'x').delete();

% A kernel directory that does not exist names TESS_KERNEL_DIR (the
% built-in one is checked in process, tessdesc_tests).
setenv('TESS_KERNEL_DIR', [scratch '/no-such-kernel/']);
try
  dirlist('x', folder, 3, 1, 2, 0.5, 'quiet', true);
  unsetenv('TESS_KERNEL_DIR');
  error('tessdesc_test:noError', 'no error for a missing kernel directory %s', 'x');
catch e
  unsetenv('TESS_KERNEL_DIR');
  assert(strcmp(e.identifier, 'dirlist:cannotWriteResult'), e.identifier);
  assert(! isempty(strfind(e.message, '(from TESS_KERNEL_DIR) does not exist')), e.message);
  assert(! isempty(strfind(e.message, 'set TESS_KERNEL_DIR')), e.message);
end
clear cleanup

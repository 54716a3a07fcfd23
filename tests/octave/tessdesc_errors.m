% Bad calls of tessdesc and dirlist raise Octave errors with their
% identifiers; neither good nor bad calls leave files open in the process.
s = tessdesc_setup();
[scratch, cleanup] = tessdesc_scratch();
good = [scratch '/good/'];
bad = [scratch '/bad/'];
empty = [scratch '/empty/'];
tessdesc_fixture(good, [3 4], 5);
tessdesc_fixture(bad, [3 4], 5);
fid = fopen([bad 'img002_sift_data'], 'w');
fprintf(fid, '1 2 3 4 5\n1 2 x 4 5\n');
fclose(fid);
mkdir(empty);
folder_file = [scratch '/folder_file/'];
tessdesc_fixture(folder_file, [3 4], 5);
delete([folder_file 'img002_sift_data']);
mkdir([folder_file 'img002_sift_data']);
no_first = [scratch '/no_first/'];
tessdesc_fixture(no_first, [3 4], 5);
delete([no_first 'img001_sift_data']);
open_files = @() numel(readdir('/proc/self/fd'));
before = open_files();

cases = {
  'tessdesc', {'x', good, 2, 1, 2, 0.5, 1},   'tessdesc:tooManyInputs'
  'dirlist',  {'x', good, 2, 1, 2, 0.5, 1},   'dirlist:tooManyInputs'
  'tessdesc', {5},                            'tessdesc:badName'
  'tessdesc', {['ab'; 'cd']},                 'tessdesc:badName'
  'tessdesc', {'../elsewhere', good},         'tessdesc:badName'
  'tessdesc', {'x', 3},                       'tessdesc:badDirectory'
  'tessdesc', {'x', good, []},                'tessdesc:badFileCount'
  'tessdesc', {'x', good, 0.49},              'tessdesc:badFileCount'
  'tessdesc', {'x', good, int32(2)},          'tessdesc:badFileCount'
  'tessdesc', {'x', good, true},              'tessdesc:badFileCount'
  'tessdesc', {'x', good, 2, -1.5},           'tessdesc:badBudget'
  'tessdesc', {'x', good, 2, 1, -2},          'tessdesc:badMaxRank'
  'tessdesc', {'x', good, 2, 1, 2^31},        'tessdesc:badMaxRank'
  'tessdesc', {'x', good, 2, 1, 2, NaN},      'tessdesc:badGamma'
  'tessdesc', {'x', good, 2, 1, 2, '0.5'},    'tessdesc:badGamma'
  'tessdesc', {'x'},                          'tessdesc:cannotListDirectory'  % default folder
  'tessdesc', {'x', [scratch '/missing/']},   'tessdesc:cannotListDirectory'
  'tessdesc', {'x', empty, 2},                'tessdesc:noPoints'
  'tessdesc', {'x', bad, 2},                  'tessdesc:badDescriptorFile'
  'dirlist',  {'x', bad, 2, 0},               'dirlist:badDescriptorFile'
  'tessdesc', {'x', folder_file, 2},          'tessdesc:badDescriptorFile'
  'dirlist',  {'x', no_first, 2},             'dirlist:badDescriptorFile'
};
for k = 1:rows(cases)
  [fn, args, id] = cases{k, :};
  try
    feval(fn, args{:});
    error('tessdesc_test:noError', 'case %d (%s) raised no error', k, id);
  catch e
    assert(strcmp(e.identifier, id), 'case %d: expected %s, got %s: %s', k, id, e.identifier, e.message);
  end
end

% Less memory available than G needs: refused with both figures, the
% earlier results untouched.
r = tessdesc_results(s.kernel, 2, 'memory');
tessdesc('memory', good, 2, 1, 3);
earlier = {fileread(r.P), fileread(r.G)};
setenv('TESS_AVAILABLE_MEMORY', '100');
try
  tessdesc('memory', good, 2, 1, 3);
  error('tessdesc_test:noError', 'the memory refusal raised no error');
catch e
  unsetenv('TESS_AVAILABLE_MEMORY');
  assert(strcmp(e.identifier, 'tessdesc:outOfMemory'), 'got %s', e.identifier);
  assert(! isempty(strfind(e.message, '168 bytes needed, 100 bytes available')), e.message);
end
assert(isequal({fileread(r.P), fileread(r.G)}, earlier));
r.delete();

assert(open_files() == before, 'open files after the bad calls: %d, before: %d', open_files(), before);

% Good and bad calls, repeated, leave no file open either.
r = tessdesc_results(s.kernel, 2, 'open_files');
for round = 1:3
  tessdesc('open_files', good, 2, 0, 3);
  assert(open_files() == before, 'round %d: open files after a call: %d, before: %d', round, open_files(), before);
  try
    tessdesc('open_files', bad, 2, 0, 3);
  catch
  end
  assert(open_files() == before, 'round %d: open files after a failing call: %d, before: %d', round, open_files(), before);
end
r.delete();
clear cleanup

% help NAME in octave-cli shows the usage of every extension (the help file
% beside its MEX file), and the name still calls the MEX file.
for name = {'tessfact', 'tesspair', 'tessrbf', 'tessgram', 'tessdesc', 'dirlist'}
  text = evalc(['help ' name{1}]);
  for part = {upper(name{1}), [name{1} '('], 'COLUMNS', 'Errors', 'Example'}
    if strcmp(part{1}, 'COLUMNS') && any(strcmp(name{1}, {'tessdesc', 'dirlist'}))
      part = {'one point per line'};
    end
    assert(! isempty(strfind(text, part{1})), 'help %s lacks "%s":\n%s', name{1}, part{1}, text);
  end
  [~, ~, extension] = fileparts(which(name{1}));
  assert(strcmp(extension, '.mex'), '%s resolves to %s', name{1}, which(name{1}));
end

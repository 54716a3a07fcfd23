% s = tessdesc_setup()
% Puts the test builds of tessdesc and dirlist first on the path and
% returns where things are: s.kernel (their kernel directory, with a closing
% "/"), s.build (the build folder), s.tessbatch (the batch program).
function s = tessdesc_setup()
  s.build = getenv('TESS_BUILD_DIR');
  s.kernel = getenv('TESS_TEST_KERNEL_DIR');
  assert(! isempty(s.build) && ! isempty(s.kernel), 'TESS_BUILD_DIR and TESS_TEST_KERNEL_DIR must be set');
  s.tessbatch = fullfile(s.build, 'cli', 'tessbatch');
  addpath(fullfile(s.build, 'mex', 'octave-test'));
  if ! exist(s.kernel, 'dir')
    mkdir(s.kernel);
  end
end

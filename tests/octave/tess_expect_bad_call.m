## tess_expect_bad_call (name, nout, id, arg1, ...): the call must raise an
## Octave error with identifier ID (the process surviving it), and the
## in-process build must raise the same identifier and message.
function tess_expect_bad_call (name, nout, id, varargin)
  raised = false;
  try
    tess_call (name, nout, varargin{:});
  catch e
    raised = true;
    octave_error = e;
  end_try_catch
  if (! raised)
    error ("tesstest:noError", "%s raised no error, expected %s", name, id);
  endif
  if (! strcmp (octave_error.identifier, id))
    error ("tesstest:wrongError", "%s raised %s (%s), expected %s", name,
           octave_error.identifier, octave_error.message, id);
  endif
  [~, err] = tess_inproc (name, nout, varargin{:});
  if (isempty (err) || ! strcmp (err.identifier, id))
    error ("tesstest:inprocError", "%s: the in-process build did not raise %s", name, id);
  endif
  ## Octave shows the message after the extension's name.
  if (! strcmp (octave_error.message, [name ": " err.message]))
    error ("tesstest:message", "%s: messages differ: \"%s\" and \"%s\"", name,
           octave_error.message, err.message);
  endif
endfunction

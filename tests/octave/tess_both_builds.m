## out = tess_both_builds (name, nout, arg1, ...): calls extension NAME on
## the Octave build and on the in-process host build with the same
## arguments, fails unless every result is the same in every bit, and
## returns the Octave build's results.
function out = tess_both_builds (name, nout, varargin)
  out = tess_call (name, nout, varargin{:});
  [inproc, err] = tess_inproc (name, nout, varargin{:});
  if (! isempty (err))
    error ("tesstest:inproc", "%s: the in-process build raised %s: %s", name,
           err.identifier, err.message);
  endif
  assert (numel (inproc), numel (out));
  for k = 1:numel (out)
    if (! tess_same_bits (out{k}, inproc{k}))
      error ("tesstest:builds", "%s: result %d differs between the Octave and in-process builds",
             name, k);
    endif
  endfor
endfunction

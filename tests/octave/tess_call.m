## out = tess_call (name, nout, arg1, ...): calls the Octave build of
## extension NAME with NOUT results requested (0 included, the result then
## taken from ans); OUT is a cell of max (nout, 1) results.
function out = tess_call (name, nout, varargin)
  f = str2func (name);
  if (nout == 0)
    f (varargin{:});
    out = {ans};
  else
    out = cell (1, nout);
    [out{:}] = f (varargin{:});
  endif
endfunction

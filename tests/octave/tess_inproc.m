## [out, err] = tess_inproc (name, nout, arg1, arg2, ...)
## Calls the in-process host build of extension NAME with NOUT results
## requested, through the tess_mexrun runner. OUT is a cell of the result
## slots (max (nout, 1)); ERR is [] or a struct with identifier and message
## when the extension raised an error. Fails when the runner does, or when
## the in-process host saw a leak.
function [out, err] = tess_inproc (name, nout, varargin)
  build = getenv ("TESS_BUILD_DIR");
  runner = fullfile (build, "mex", "host", "tess_mexrun");
  library = fullfile (build, "mex", "host", [name ".so"]);
  infile = [tempname() ".in"];
  outfile = [tempname() ".out"];
  unwind_protect
    fid = fopen (infile, "w");
    fwrite (fid, nout, "int32");
    fwrite (fid, numel (varargin), "int32");
    for k = 1:numel (varargin)
      write_argument (fid, varargin{k});
    endfor
    fclose (fid);
    [status, text] = system (sprintf ('"%s" "%s" "%s" "%s" 2>&1', runner, library,
                                      infile, outfile));
    if (status != 0)
      error ("tesstest:runner", "tess_mexrun %s failed: %s", name, text);
    endif
    [out, err] = read_results (outfile);
  unwind_protect_cleanup
    unlink_quietly (infile);
    unlink_quietly (outfile);
  end_unwind_protect
endfunction

function write_argument (fid, a)
  if (ischar (a))
    kind = 1; data = uint8 (a); precision = "uint8";
  elseif (islogical (a))
    kind = 5; data = uint8 (full (a)); precision = "uint8";
  elseif (isa (a, "int32"))
    kind = 4; data = a; precision = "int32";
  elseif (isa (a, "single"))
    kind = 6; data = real (a); precision = "single";
  elseif (isa (a, "uint8"))
    kind = 7; data = a; precision = "uint8";
  elseif (issparse (a))
    kind = 3; data = full (real (a)); precision = "double";
  elseif (iscomplex (a))
    kind = 2; data = [real(a)(:); imag(a)(:)]; precision = "double";
  elseif (isa (a, "double"))
    kind = 0; data = a; precision = "double";
  else
    error ("tesstest:argument", "no runner encoding for class %s", class (a));
  endif
  fwrite (fid, kind, "int32");
  fwrite (fid, rows (a), "int64");
  fwrite (fid, columns (a), "int64");
  fwrite (fid, data(:), precision);
endfunction

function [out, err] = read_results (file)
  fid = fopen (file, "r");
  unwind_protect
    out = {};
    err = [];
    status = fread (fid, 1, "int32");
    if (status == 1)
      err.identifier = char (fread (fid, fread (fid, 1, "int32"), "uint8=>char")');
      err.message = char (fread (fid, fread (fid, 1, "int32"), "uint8=>char")');
      return;
    endif
    count = fread (fid, 1, "int32");
    out = cell (1, count);
    for k = 1:count
      m = fread (fid, 1, "int64");
      n = fread (fid, 1, "int64");
      if (m < 0)
        out{k} = [];
      elseif (m * n == 0)
        out{k} = zeros (m, n);
      else
        out{k} = reshape (fread (fid, m * n, "double=>double"), m, n);
      endif
    endfor
  unwind_protect_cleanup
    fclose (fid);
  end_unwind_protect
endfunction

function unlink_quietly (file)
  if (exist (file, "file"))
    unlink (file);
  endif
endfunction

## Every extension in Octave with TESS_THREADS at 1, 2, 3 and unset (every
## permitted processor): the same bits as one thread, on sizes large enough
## to be split among threads (5001 points for the factorisations, rows of
## 1024 or more each; 301 for the Gram matrix), then a bad TESS_THREADS.
X = tess_sift_like (16, 5001, 3);
Y = tess_sift_like (128, 301, 4);
calls = {{"tessfact", X, 0.02, 0, 30}, {"tessrbf", X, 1e-4, 0, 30}, ...
         {"tesspair", X, 0.02, 0, 30, 7}, {"tessgram", Y, 1e-3}};
counts = {"1", "2", "3", ""};
for c = 1:numel (calls)
  name = calls{c}{1};
  nout = 4;
  if (strcmp (name, "tessgram"))
    nout = 1;
  endif
  results = cell (numel (counts), 1);
  for t = 1:numel (counts)
    if (isempty (counts{t}))
      unsetenv ("TESS_THREADS");
    else
      setenv ("TESS_THREADS", counts{t});
    endif
    results{t} = tess_call (name, nout, calls{c}{2:end});
  endfor
  unsetenv ("TESS_THREADS");
  for t = 2:numel (counts)
    for r = 1:nout
      if (! tess_same_bits (results{t}{r}, results{1}{r}))
        error ("tesstest:threads", "%s with TESS_THREADS='%s': result %d differs", ...
               name, counts{t}, r);
      endif
    endfor
  endfor
endfor

setenv ("TESS_THREADS", "x");
try
  tessgram (Y, 1e-3);
  error ("tesstest:threads", "no error for TESS_THREADS=x");
catch err
  unsetenv ("TESS_THREADS");
  if (! strcmp (err.identifier, "tessgram:badThreadCount"))
    error ("tesstest:threads", "identifier %s: %s", err.identifier, err.message);
  endif
end_try_catch

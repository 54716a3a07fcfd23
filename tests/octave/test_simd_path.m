## A bad TESS_SIMD (read once by each extension, at its first call): every
## extension raises NAME:badSimdPath naming the value and the choices, in
## Octave and in the in-process build alike.
X = tess_sift_like (16, 40, 3);
calls = {{"tessfact", X, 0.02, 0, 5}, {"tessrbf", X, 1e-4, 0, 5}, ...
         {"tesspair", X, 0.02, 0, 5, 7}, {"tessgram", X, 1e-3}};
setenv ("TESS_SIMD", "avx-512");
unwind_protect
  for c = 1:numel (calls)
    name = calls{c}{1};
    tess_expect_bad_call (name, 1, [name ":badSimdPath"], calls{c}{2:end});
    try
      feval (name, calls{c}{2:end});
    catch err
      expected = "invalid value 'avx-512' for TESS_SIMD: expected plain, avx2 or avx512";
      if (isempty (strfind (err.message, expected)))
        error ("tesstest:simd", "%s: message \"%s\"", name, err.message);
      endif
    end_try_catch
  endfor
unwind_protect_cleanup
  unsetenv ("TESS_SIMD");
end_unwind_protect

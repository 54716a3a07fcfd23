## Octave and Python give the same bits: the factor (tessfact against
## tess.chi2_icd), the cross kernel (tessgram(X, Y, gamma) against
## tess.chi2_gram) and the features of new points (tessmap against
## ChiSquaredICD.transform), handed over as raw float64 files. Skipped when
## the Python module is not built.
python_dir = fullfile (getenv ("TESS_BUILD_DIR"), "python");
if (! exist (fullfile (python_dir, "tess", "__init__.py"), "file"))
  printf ("skipped: no Python module in %s\n", python_dir);
  return;
endif
folder = tempname ();
mkdir (folder);
cleanup = onCleanup (@() confirm_recursive_rmdir (false, "local") || rmdir (folder, "s"));

M = 24;
X = tess_sift_like (M, 700, 31);
Y = tess_sift_like (M, 90, 32);
Y(:, 1:7) = X(:, 1:7);            # some training points among the new ones
gamma = 1 / 900;
maxrank = 40;
fid = fopen (fullfile (folder, "X.bin"), "w"); fwrite (fid, X, "double"); fclose (fid);
fid = fopen (fullfile (folder, "Y.bin"), "w"); fwrite (fid, Y, "double"); fclose (fid);
fid = fopen (fullfile (folder, "shape.txt"), "w"); fprintf (fid, "%d %d %d", M, columns (X), columns (Y)); fclose (fid);
script = fullfile (getenv ("TESS_SOURCE_DIR"), "tests", "octave", "python_parity.py");
[status, out] = system (sprintf ("PYTHONPATH='%s' /usr/bin/python3 '%s' '%s' %.17g %d 2>&1", ...
                                 python_dir, script, folder, gamma, maxrank));
assert (status == 0, "python_parity.py failed:\n%s", out);

function A = read_back (folder, name, r, c)
  fid = fopen (fullfile (folder, name), "r");
  A = reshape (fread (fid, Inf, "double"), r, c);
  fclose (fid);
endfunction

[G, P, rank] = tessfact (X, gamma, 0, maxrank);
ranks = str2num (fileread (fullfile (folder, "rank.txt")));
assert (ranks, [rank rank]);
assert (tess_same_bits (G, read_back (folder, "G.bin", columns (X), maxrank)), "G differs");
assert (tess_same_bits (P(:), read_back (folder, "P.bin", columns (X), 1)), "P differs");

K = tessgram (X, Y, gamma);
assert (tess_same_bits (K, read_back (folder, "K.bin", columns (X), columns (Y))), "the cross kernel differs");

Z = tessmap (Y, X, G, P, rank, gamma);
assert (size (Z), [columns(Y) rank]);
assert (tess_same_bits (Z, read_back (folder, "Z.bin", columns (Y), rank)), "tessmap differs from transform");

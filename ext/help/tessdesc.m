% TESSDESC  Out-of-core chi-squared ICD of the points in a folder of
% descriptor files; writes the results into the kernel directory.
%
%   tessdesc(name, folder, files, budget, maxrank, gamma)
%   tessdesc(..., 'quiet', true)
%   tessdesc(..., 'lookahead', B)
%   tessdesc(..., 'scratch', folder)
%   [P, G, rank] = tessdesc(...)
%
%   name     data-set name, part of the result file names (no '/');
%            default 'bike'.
%   folder   the descriptor folder, WITH a closing '/': its files
%            *NNN?sift_data (NNN = 001, 002, ...) hold one point per line;
%            default '/data/vorlen/QUARLEN/sift_descriptor/bike/10/10/bike/'.
%   files    the number of descriptor files, numbered 1 to files; default 20.
%   budget   memory budget for G and the point cache, gigabytes of 10^9
%            bytes; default 2. Points beyond the cache are read from their
%            files in every iteration (same results, slower).
%   maxrank  the columns of G; default 100.
%   gamma    kernel parameter, k(a, b) = exp(-gamma * D(a, b)) with the
%            chi-squared distance D, used in single precision; default 0.5.
%            Raw SIFT values (0 to 255) need a much smaller gamma, about
%            1 / the mean distance: 'auto' chooses it so, as tessbatch
%            --gamma auto does (1 / the mean chi-squared distance over the
%            pairs of the first 1000 points, in single precision), and
%            prints "gamma : VALUE" on standard error.
%   Arguments may be left off from the end; numbers are rounded by adding
%   0.5 and truncating (3.5 files are 4). The folder string is used as a
%   prefix of the file names: without its closing '/' it finds no points
%   (the error suggests the string with '/').
%
%   Options, after the positional arguments (from the third on):
%   'quiet', true   no iteration lines ("nbre of iterations : ..."); the
%            stage lines stay, and errors are raised as ever.
%   'lookahead', B  compute up to B kernel columns in each pass over the
%            points, the next pivots guessed ahead (tessbatch --lookahead):
%            the same results as 1, one column a pass, in fewer passes;
%            by default 32 when points are read from the files or the
%            rank is 300 or more, else 1 (docs/pivot-rules.md).
%   'scratch', folder  where the points past the memory are kept as a
%            binary file between passes (tessbatch --scratch): by default
%            the system's temporary folder (TMPDIR, else /tmp); 'none' reads
%            them from the text every pass. The same results either way.
%
%   Writes P_<files>_<name> (pivot list), G_<files>_<name> (the factor,
%   maxrank columns of n values, column after column) and m_<files>_<name>
%   (reached rank) as text into the kernel directory: the environment
%   variable TESS_KERNEL_DIR when set (read at each call, e.g.
%   setenv('TESS_KERNEL_DIR', '/tmp/kernel/')), else the folder set when it
%   was built; a kernel directory that does not exist is reported before any
%   work (cannotWriteResult, naming TESS_KERNEL_DIR). With outputs it also returns:
%   P        1 x n doubles, the 1-based point numbers in the order of the
%            rows of G (points are numbered over the files in order, line by
%            line);
%   G        n x maxrank doubles, K(P, P) ~ G * G', every bit (the text file
%            keeps 6 significant digits);
%   rank     the reached rank.
%
%   Errors (tessdesc:NAME): tooManyInputs (more than six), tooManyOutputs
%   (more than three; both before any work), badName, badDirectory,
%   badFileCount, badBudget, badMaxRank, badGamma, badOption, badQuiet,
%   badLookahead,
%   cannotWriteResult,
%   cannotListDirectory, noPoints, tooManyPoints, badDescriptorFile (names
%   file and line), outOfMemory, internal.
%
%   Example:
%     setenv('TESS_KERNEL_DIR', tempdir);
%     [P, G, r] = tessdesc('demo', 'build/demo/lala/', 20, 1, 50, 1.3e-4);
%     K = G * G';     % ~ the kernel matrix of the points in the order P
%     tessdesc('demo', 'build/demo/lala/', 20, 1, 50, 'auto', 'quiet', true);
%
%   See also DIRLIST, TESSFACT.

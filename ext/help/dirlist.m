% DIRLIST  TESSDESC without the rank file: out-of-core chi-squared ICD of the
% points in a folder of descriptor files, results written into the kernel
% directory.
%
%   dirlist(name, folder, files, budget, maxrank, gamma)
%   dirlist(..., 'quiet', true)
%   dirlist(..., 'lookahead', B)
%   dirlist(..., 'scratch', folder)
%   [P, G, rank] = dirlist(...)
%
%   The arguments, their defaults ('bike', the bike folder, 20 files, 2
%   gigabytes, rank 100, gamma 0.5 or 'auto'), the options 'quiet' (no
%   iteration lines), 'lookahead' and 'scratch', the kernel directory (TESS_KERNEL_DIR)
%   and the results are those of TESSDESC: folder holds descriptor files
%   *NNN?sift_data with one point per line; P_<files>_<name> and
%   G_<files>_<name> are written, m_<files>_<name> is not; P (1 x n), G
%   (n x maxrank) and the reached rank are returned when asked for.
%
%   Errors are those of TESSDESC, named dirlist:NAME (dirlist:badGamma, ...).
%
%   Example:
%     [P, G] = dirlist('demo', 'build/demo/lala/', 20, 1, 50, 1.3e-4);
%
%   See also TESSDESC (help tessdesc has every detail).

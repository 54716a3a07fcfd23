"""The Python side of test_python_parity.m: reads the points that Octave
wrote (float64, one point after another), computes with tess what the
Octave script computes with the extensions and writes it back the same way.

    python_parity.py FOLDER GAMMA RANK
FOLDER holds X.bin (N points), Y.bin (NY points) and shape.txt ("M N NY");
writes G.bin (N x RANK, column after column), P.bin (1-based, float64),
Z.bin (the transform of Y, NY x rank, column after column), K.bin (the cross
kernel of X against Y, N x NY, column after column), rank.txt.
"""
import os
import sys

import numpy as np

import tess


def main():
    folder, gamma, rank = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    m, n, ny = (int(v) for v in open(os.path.join(folder, "shape.txt")).read().split())
    X = np.fromfile(os.path.join(folder, "X.bin")).reshape(n, m)
    Y = np.fromfile(os.path.join(folder, "Y.bin")).reshape(ny, m)
    f = tess.chi2_icd(X, gamma, 0.0, rank)
    model = tess.ChiSquaredICD(n_components=rank, gamma=gamma).fit(X)
    Z = model.transform(Y)
    K = tess.chi2_gram(X, Y, gamma)

    def write(name, array):
        np.asarray(array, dtype=np.float64).ravel(order="F").tofile(os.path.join(folder, name))

    write("G.bin", f.G)
    write("P.bin", f.P + 1)
    write("Z.bin", Z)
    write("K.bin", K)
    with open(os.path.join(folder, "rank.txt"), "w") as out:
        out.write("%d %d" % (f.rank, model.rank_))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""When the chi-squared factor is worth its cost: linear models on features
of the chi-squared kernel against the usual alternatives, on real SIFT
descriptors (bench/make_sift_folder.py: OpenCV's SIFT on the sample images
of scikit-image), with the image as the class.

Two tasks, the same split for every method:
- bag of words: each image's descriptors (at most PER_IMAGE, images with
  fewer than MIN_IMAGE left out) are halved into training and test
  descriptors, and each half cut into bags of BAG descriptors; a bag is the
  L1-normalised histogram of its descriptors' nearest of WORDS k-means
  words (fitted on training descriptors). Methods: scikit-learn's
  AdditiveChi2Sampler map, tess.ChiSquaredICD (random pivots, rank RANK),
  both followed by LinearSVC, and an SVC on the exact chi-squared kernel
  (tess.chi2_gram, the same gamma).
- per descriptor: each descriptor (L1-normalised) classified on its own:
  Nystroem (chi-squared, RANK components, the same gamma) and
  tess.ChiSquaredICD (random pivots, rank RANK), both with LinearSVC.

gamma is tess.auto_gamma of the training points (1 / mean chi-squared
distance). Everything runs on one thread (TESS_THREADS, OpenBLAS and OpenMP
set to 1 before numpy loads). "features" is the time of the map's fit on
the training points and of mapping both sets (for the SVC: both kernel
matrices; median of 3 runs), "classifier" that of training and
predicting (one run). Prints a Markdown
table.

Usage: bench_chi2_worth.py [--folder DIR]   (tess importable, e.g.
PYTHONPATH=build/python); without --folder the descriptors are made in a
temporary folder first (about 5 s).
"""
import argparse
import inspect
import os
import subprocess
import sys
import tempfile

for name in ("TESS_THREADS", "OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[name] = "1"

import numpy as np  # noqa: E402
from sklearn.cluster import MiniBatchKMeans  # noqa: E402
from sklearn.kernel_approximation import AdditiveChi2Sampler, Nystroem  # noqa: E402
from sklearn.svm import SVC, LinearSVC  # noqa: E402

import tess  # noqa: E402
from bench_lines import timed  # noqa: E402

PER_IMAGE = 800   # descriptors of an image at most
MIN_IMAGE = 100   # images with fewer are left out
BAG = 8           # descriptors a bag
WORDS = 200       # k-means words
RANK = 300        # columns of the factor, components of Nystroem
SEED = 0
RUNS = 3          # runs of each feature step (its median is shown)


def read_folder(folder):
    """The descriptors of each file of the folder, in file-number order."""
    images = []
    for name in sorted(os.listdir(folder), key=lambda n: n[-13:]):
        if name.endswith("_sift_data"):
            X = np.loadtxt(os.path.join(folder, name), ndmin=2)
            images.append((name[: -len("000_sift_data")], X))
    return images


def split(images, rng):
    """(train, test) lists of (descriptors, class) halves of each image."""
    train, test = [], []
    kept = [(name, X) for name, X in images if len(X) >= MIN_IMAGE]
    for label, (_, X) in enumerate(kept):
        X = X[rng.permutation(len(X))[:PER_IMAGE]]
        half = len(X) // 2
        train.append((X[:half], label))
        test.append((X[half:], label))
    return train, test, len(kept)


def l1(X):
    total = X.sum(axis=1, keepdims=True)
    return X / np.where(total > 0, total, 1.0)


def bags(halves, words):
    """Histograms of BAG descriptors each, and their classes."""
    H, y = [], []
    for X, label in halves:
        codes = words.predict(X)
        for start in range(0, len(X) - BAG + 1, BAG):
            H.append(np.bincount(codes[start : start + BAG], minlength=WORDS))
            y.append(label)
    return l1(np.array(H, dtype=np.float64)), np.array(y)


def chi2_map(gamma):
    # The transformer's parameter names of either generation.
    names = inspect.signature(tess.ChiSquaredICD).parameters
    rank = "n_components" if "n_components" in names else "max_rank"
    seed = "random_state" if "random_state" in names else "seed"
    return tess.ChiSquaredICD(gamma=gamma, pivot="random", **{rank: RANK, seed: SEED})


def linear():
    return LinearSVC(C=1.0, dual=True, max_iter=20000, random_state=SEED)


def median_timed(work):
    """(median seconds of RUNS runs, the last result) of work()."""
    times, result = [], None
    for _ in range(RUNS):
        seconds, result = timed(work)
        times.append(seconds)
    return float(np.median(times)), result


def mapped(features, Xtr, ytr, Xte, yte):
    """Accuracy, the seconds of the features (fit on the training points,
    then both sets mapped; median of RUNS) and of the classifier (trained,
    then predicting; once)."""
    t_train, Ztr = median_timed(lambda: features.fit_transform(Xtr))
    t_test, Zte = median_timed(lambda: features.transform(Xte))
    classifier = linear()
    t_fit, _ = timed(lambda: classifier.fit(Ztr, ytr))
    t_predict, p = timed(lambda: classifier.predict(Zte))
    return np.mean(p == yte), t_train + t_test, t_fit + t_predict


def exact_svc(gamma, Xtr, ytr, Xte, yte):
    t_train, Ktr = median_timed(lambda: tess.chi2_gram(Xtr, gamma=gamma))
    t_test, Kte = median_timed(lambda: np.asarray(tess.chi2_gram(Xte, Xtr, gamma=gamma)))
    svc = SVC(kernel="precomputed", C=1.0)
    t_fit, _ = timed(lambda: svc.fit(Ktr, ytr))
    t_predict, p = timed(lambda: svc.predict(Kte))
    return np.mean(p == yte), t_train + t_test, t_fit + t_predict


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder", help="descriptor folder of make_sift_folder.py")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.folder
        if folder is None:
            folder = os.path.join(scratch, "sift")
            maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_sift_folder.py")
            subprocess.run([sys.executable, maker, folder], check=True, stdout=subprocess.DEVNULL)
        images = read_folder(folder)
    rng = np.random.default_rng(SEED)
    train, test, classes = split(images, rng)

    rows = []
    # Bag of words.
    descriptors = np.vstack([X for X, _ in train])
    words = MiniBatchKMeans(WORDS, random_state=SEED, n_init=3, batch_size=2048).fit(descriptors)
    Htr, ytr = bags(train, words)
    Hte, yte = bags(test, words)
    gamma = float(tess.auto_gamma(Htr))
    task = f"bag of words ({len(Htr)} / {len(Hte)} bags, {WORDS} words)"
    rows.append((task, "AdditiveChi2Sampler + LinearSVC", WORDS * 3,
                 *mapped(AdditiveChi2Sampler(sample_steps=2), Htr, ytr, Hte, yte)))
    rows.append((task, f"tess, random pivots, rank {RANK} + LinearSVC", RANK,
                 *mapped(chi2_map(gamma), Htr, ytr, Hte, yte)))
    rows.append((task, "exact chi-squared SVC", len(Htr), *exact_svc(gamma, Htr, ytr, Hte, yte)))

    # Per descriptor.
    Dtr = l1(np.vstack([X for X, _ in train]))
    dtr = np.concatenate([np.full(len(X), label) for X, label in train])
    Dte = l1(np.vstack([X for X, _ in test]))
    dte = np.concatenate([np.full(len(X), label) for X, label in test])
    gamma = float(tess.auto_gamma(Dtr))
    task = f"per descriptor ({len(Dtr)} / {len(Dte)} descriptors)"
    nystroem = Nystroem(kernel="chi2", gamma=gamma, n_components=RANK, random_state=SEED)
    rows.append((task, f"Nystroem, {RANK} components + LinearSVC", RANK,
                 *mapped(nystroem, Dtr, dtr, Dte, dte)))
    rows.append((task, f"tess, random pivots, rank {RANK} + LinearSVC", RANK,
                 *mapped(chi2_map(gamma), Dtr, dtr, Dte, dte)))

    print(f"{classes} images as classes, one thread, gamma from tess.auto_gamma\n")
    print("| task | method | features | accuracy | features (s) | classifier (s) |")
    print("|---|---|---:|---:|---:|---:|")
    for task, method, features, accuracy, t_features, t_classifier in rows:
        print(f"| {task} | {method} | {features} | {accuracy:.3f} | {t_features:.3f} "
              f"| {t_classifier:.3f} |")


if __name__ == "__main__":
    main()

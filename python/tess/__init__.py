"""tess: the chi-squared kernel of descriptor sets, factored by pivoted
incomplete Cholesky decomposition, in C++ (points are rows, as in numpy).

    chi2_icd, rbf_icd, pair_icd   in-memory factorisations (tessfact, tessrbf, tesspair)
    chi2_gram                     kernel matrices (tessgram)
    auto_gamma                    gamma from the data (gamma="auto")
    factor_folder                 tessbatch on a descriptor folder
    factor_files                  tessbatch on binary descriptor files (--input)
    read_descriptors              the points of a descriptor folder, or of one binary file
    simd_path                     the instruction-set path the calls take (TESS_SIMD)
    ChiSquaredICD                 scikit-learn transformer (needs scikit-learn)
"""

from ._functions import (
    Factor,
    FolderFactor,
    auto_gamma,
    chi2_gram,
    chi2_icd,
    factor_files,
    factor_folder,
    pair_icd,
    rbf_icd,
    read_descriptors,
)
from ._core import simd_path

__version__ = "0.1.0"

__all__ = [
    "ChiSquaredICD",
    "Factor",
    "FolderFactor",
    "auto_gamma",
    "chi2_gram",
    "chi2_icd",
    "factor_files",
    "factor_folder",
    "pair_icd",
    "rbf_icd",
    "read_descriptors",
    "simd_path",
]


def __getattr__(name):
    # The transformer imports scikit-learn only when asked for.
    if name == "ChiSquaredICD":
        from ._transformer import ChiSquaredICD

        return ChiSquaredICD
    raise AttributeError(f"module 'tess' has no attribute {name!r}")

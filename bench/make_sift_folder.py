#!/usr/bin/env python3
"""Writes a descriptor folder of real SIFT descriptors: OpenCV's SIFT
(Debian's python3-opencv) on the sample images that scikit-image ships
(python3-skimage, no download), one descriptor file per image, named
NAMEnnn_sift_data as the store reads them (nnn the image's number, 001 on),
one descriptor a line as the 128 integers OpenCV gives, rounded. Generated
for the benchmark, never committed.

Each image is converted to 8-bit grey (RGB by OpenCV's weights, other
types scaled to 0..255) before SIFT runs with OpenCV's defaults.

Usage: make_sift_folder.py DIR     (prints the number of files and points)
"""
import os
import sys

# The bundled images, in file-number order (those that load offline and
# have keypoints).
IMAGES = [
    "astronaut", "brick", "camera", "cat", "checkerboard", "chelsea", "clock", "coffee",
    "coins", "grass", "gravel", "horse", "hubble_deep_field", "immunohistochemistry",
    "logo", "moon", "page", "retina", "rocket", "text",
]


def grey(np, cv2, image):
    image = np.asarray(image)
    if image.ndim == 3:
        image = image[..., :3]
        if image.dtype != np.uint8:
            image = np.clip(np.rint(255 * image.astype(np.float64)), 0, 255).astype(np.uint8)
        return cv2.cvtColor(np.ascontiguousarray(image), cv2.COLOR_RGB2GRAY)
    if image.dtype == np.uint8:
        return image
    image = image.astype(np.float64)
    low, high = image.min(), image.max()
    scale = 255.0 / (high - low) if high > low else 0.0
    return np.rint((image - low) * scale).astype(np.uint8)


def main(folder):
    import cv2
    import numpy as np
    import skimage.data

    os.makedirs(folder, exist_ok=True)
    sift = cv2.SIFT_create()
    total = 0
    for number, name in enumerate(IMAGES, start=1):
        _, descriptors = sift.detectAndCompute(grey(np, cv2, getattr(skimage.data, name)()), None)
        values = np.zeros((0, 128), np.int64) if descriptors is None else np.rint(descriptors).astype(np.int64)
        path = os.path.join(folder, f"{name}{number:03d}_sift_data")
        with open(path + ".tmp", "w") as out:
            for row in values:
                out.write(" ".join(map(str, row)) + "\n")
        os.replace(path + ".tmp", path)
        total += len(values)
    print(f"{len(IMAGES)} files, {total} points in {folder}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1])

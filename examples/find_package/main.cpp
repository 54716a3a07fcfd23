// A program of one's own on the installed library, through <tess/tess.hpp>
// only: it factors the chi-squared kernel of 300 points in memory, maps new
// points through the factor, and factors a descriptor folder out of core.
//
//   tess_example FOLDER FILES     (FOLDER with its closing "/")
#include <tess/tess.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

// n histogram-like points of m values, point-major: three groups.
static std::vector<double> histograms(int32_t n, int32_t m, int32_t shift) {
    std::vector<double> X(static_cast<size_t>(n) * m);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t f = 0; f < m; ++f)
            X[static_cast<size_t>(i) * m + f] = (i % 3) * 40 + (i * 7 + f * 13 + shift) % 23;
    return X;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER FILES\n", argv[0]);
        return 2;
    }
    try {
        // Features for a linear model: fit on training points, map new ones.
        const int32_t n = 300, m = 16;
        const std::vector<double> train = histograms(n, m, 0);
        tess::MapSettings settings;  // gamma chosen from the points
        settings.factor.maxRank = 30;
        settings.factor.pivot = tess::PivotRule::Random;
        tess::ChiSquaredMap map(settings);
        map.fit(train.data(), n, m);
        const std::vector<double> test = histograms(50, m, 5);
        const std::vector<double> Z = map.transform(test.data(), 50, m);  // 50 x rank
        std::printf("gamma %.9g, rank %d, residual ratio %.3g, %zu features\n", map.gamma(),
                    map.rank(), map.ratio(), Z.size());

        // A descriptor folder, read into memory and factored out of core.
        const int32_t files = std::atoi(argv[2]);
        const tess::FolderPoints points = tess::readFolder(argv[1], files);
        tess::FolderSettings folder;
        folder.maxRank = 20;
        folder.gamma.reset();  // chosen from the points
        const tess::FolderFactor f = tess::factorFolder(argv[1], files, folder);
        std::printf("folder: %lld points of %d values, rank %d, first pivot %lld\n",
                    static_cast<long long>(points.n), points.m, f.rank,
                    static_cast<long long>(f.order[0]));
        return map.rank() > 0 && f.rank > 0 ? 0 : 1;
    } catch (const tess::FolderError& e) {
        std::fprintf(stderr, "tess_example: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tess_example: %s\n", e.what());
    }
    return 1;
}

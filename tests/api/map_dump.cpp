// map_dump POINTS NEW OUT MAXRANK PIVOT SEED [GAMMA]: fits a ChiSquaredMap on
// the points of the file POINTS and writes, to OUT, fitTransform's features
// of them and transform's of the points of NEW. A points file holds n and m
// (int64 each) and then n x m doubles, point-major; OUT holds gamma, rank
// (as doubles) and then both feature matrices, point-major. PIVOT is greedy
// or random; no GAMMA: chosen from the points. For the comparison with the
// Python transformer (map_matches_python.py).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tess/tess.hpp"

namespace {

struct PointFile {
    int64_t n = 0, m = 0;
    std::vector<double> X;
};

PointFile readPoints(const char* path) {
    std::ifstream in(path, std::ios::binary);
    PointFile p;
    in.read(reinterpret_cast<char*>(&p.n), sizeof p.n);
    in.read(reinterpret_cast<char*>(&p.m), sizeof p.m);
    p.X.resize(static_cast<size_t>(p.n * p.m));
    in.read(reinterpret_cast<char*>(p.X.data()), static_cast<std::streamsize>(p.X.size() * 8));
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return p;
}

void write(std::ofstream& out, const std::vector<double>& values) {
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: map_dump POINTS NEW OUT MAXRANK PIVOT SEED [GAMMA]\n");
        return 2;
    }
    try {
        const PointFile train = readPoints(argv[1]);
        const PointFile fresh = readPoints(argv[2]);
        tess::MapSettings s;
        s.factor.maxRank = std::atoi(argv[4]);
        s.factor.pivot =
            std::string(argv[5]) == "random" ? tess::PivotRule::Random : tess::PivotRule::Greedy;
        s.factor.seed = std::strtoull(argv[6], nullptr, 10);
        if (argc == 8) s.gamma = std::strtod(argv[7], nullptr);
        tess::ChiSquaredMap map(s);
        const std::vector<double> Z =
            map.fitTransform(train.X.data(), train.n, static_cast<int32_t>(train.m));
        const std::vector<double> W =
            map.transform(fresh.X.data(), fresh.n, static_cast<int32_t>(fresh.m));
        std::ofstream out(argv[3], std::ios::binary);
        write(out, {map.gamma(), static_cast<double>(map.rank())});
        write(out, Z);
        write(out, W);
        return out ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "map_dump: %s\n", e.what());
        return 1;
    }
}

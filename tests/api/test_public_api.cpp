// The public interface (<tess/tess.hpp>, the shared library) against the
// independent golden results and the library's own relations: 0-based
// indices, the layouts it documents, its errors, and silence on the
// terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kernel_fixtures.h"
#include "same_bits.h"
#include "sift_like.h"
#include "temp_dir.h"
#include "tess/tess.hpp"

namespace tess::test {
namespace {

const std::string kFolders = std::string(TESS_SOURCE_DIR) + "/tests/data/golden/tessbatch/";

// The first `columns` columns of a column-major matrix of `rows` rows.
std::vector<double> firstColumns(const std::vector<double>& A, int64_t rows, int64_t columns) {
    return std::vector<double>(A.begin(), A.begin() + rows * columns);
}

// Each in-memory golden case through the public factorisation of its kernel:
// G, the pivots (0-based here, 1-based in the golden files), rank and ratio.
TEST(PublicFactor, GoldenCasesBitForBit) {
    for (const char* name : {"chi2_sift", "chi2_ties", "chi2_tol_stop", "chi2_negative_tol",
                             "pair_split5", "rbf_normal"}) {
        SCOPED_TRACE(name);
        Golden g = readGolden(name);
        const Points P = goldenPoints(g);
        FactorSettings s;
        s.maxRank = static_cast<int32_t>(g["maxrank"].at(0));
        s.tol = g["tol"].at(0);
        const double gamma = g["gamma"].at(0);
        const std::string kind = std::string(name).substr(0, 3);
        const Factorization f =
            kind == "chi" ? chi2Factor(P.X.data(), P.n, P.m, gamma, s)
            : kind == "pai"
                ? pairFactor(P.X.data(), P.n, P.m, static_cast<int32_t>(g["split"].at(0)), gamma, s)
                : gaussianFactor(P.X.data(), P.n, P.m, gamma, s);
        const int32_t rank = static_cast<int32_t>(g["rank"].at(0));
        ASSERT_EQ(f.rank, rank);
        EXPECT_EQ(f.n, P.n);
        EXPECT_TRUE(sameBits(f.ratio, g["ratio"].at(0)));
        const std::vector<double>& G = g["G"];  // rows, columns, then the values
        const std::vector<double> want(G.begin() + 2, G.end());
        EXPECT_TRUE(sameBits(f.G, firstColumns(want, P.n, rank)));
        ASSERT_EQ(f.order.size(), static_cast<size_t>(P.n));
        for (int32_t j = 0; j < P.n; ++j) EXPECT_EQ(f.order[j] + 1, g["P"].at(j)) << "row " << j;
    }
}

TEST(PublicKernelMatrix, GramIsGoldenAndCrossIsItsBlock) {
    Golden g = readGolden("gram_sift");
    const Points P = goldenPoints(g);
    const double gamma = g["gamma"].at(0);
    const std::vector<double> K = chi2Gram(P.X.data(), P.n, P.m, gamma);
    EXPECT_TRUE(sameBits(K, g["K"]));
    // The kernel of points 0..a-1 against points a..n-1, row i for x_i.
    const int64_t a = P.n / 3, b = P.n - a;
    const std::vector<double> C = chi2CrossGram(P.X.data(), a, P.m, P.X.data() + a * P.m, b, gamma);
    ASSERT_EQ(C.size(), static_cast<size_t>(a * b));
    for (int64_t i = 0; i < a; ++i)
        for (int64_t j = 0; j < b; ++j)
            ASSERT_TRUE(sameBits(C[i * b + j], K[i * P.n + a + j])) << i << ", " << j;
}

TEST(PublicChiSquaredMap, FeaturesAreTheFactorsRowsInPointOrder) {
    const Points P = makePoints(Mix::Sift, 24, 180, 7);
    MapSettings s;
    s.factor.maxRank = 40;
    s.factor.pivot = PivotRule::Random;
    s.factor.seed = 11;
    ChiSquaredMap map(s);
    const std::vector<double> Z = map.fitTransform(P.X.data(), P.n, P.m);
    const float gamma = autoGamma(P.X.data(), P.n, P.m);
    EXPECT_TRUE(sameBits(map.gamma(), static_cast<double>(gamma)));
    const Factorization f = chi2Factor(P.X.data(), P.n, P.m, gamma, s.factor);
    ASSERT_EQ(map.rank(), f.rank);
    ASSERT_EQ(map.rank(), 40);
    EXPECT_TRUE(sameBits(map.ratio(), f.ratio));
    const int64_t r = map.rank();
    for (int64_t j = 0; j < P.n; ++j)
        for (int64_t t = 0; t < r; ++t)
            ASSERT_TRUE(sameBits(Z[f.order[j] * r + t], f.G[t * P.n + j])) << j << ", " << t;
    EXPECT_EQ(map.pivotIndices(), std::vector<int64_t>(f.order.begin(), f.order.begin() + r));

    // New points: the training points that are not pivots map to their rows.
    const std::vector<double> T = map.transform(P.X.data(), P.n, P.m);
    ASSERT_EQ(T.size(), Z.size());
    for (int64_t j = r; j < P.n; ++j) {
        const int64_t i = f.order[j];
        ASSERT_TRUE(sameBits(T.data() + i * r, Z.data() + i * r, r)) << "point " << i;
    }
}

TEST(PublicChiSquaredMap, RefusesWhatTheTransformerRefuses) {
    const Points P = makePoints(Mix::Sift, 8, 20, 3);
    ChiSquaredMap map;
    EXPECT_THROW(map.transform(P.X.data(), P.n, P.m), std::logic_error);
    std::vector<double> bad = P.X;
    bad[5 * 8 + 2] = -1.0;
    try {
        map.fit(bad.data(), P.n, P.m);
        FAIL() << "a negative value was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("point 5, feature 2 is negative"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(map.fit(P.X.data(), 1, P.m), std::invalid_argument);  // auto gamma, 1 point
    map.fit(P.X.data(), P.n, P.m);
    EXPECT_THROW(map.transform(P.X.data(), P.n, P.m - 1), std::invalid_argument);
    bad[5 * 8 + 2] = std::nan("");
    EXPECT_THROW(map.transform(bad.data(), P.n, P.m), std::invalid_argument);
    MapSettings s;
    s.gamma = std::numeric_limits<double>::infinity();
    EXPECT_THROW(ChiSquaredMap(s).fit(P.X.data(), P.n, P.m), std::invalid_argument);
}

TEST(PublicArguments, OutOfRangeArgumentsAreInvalid) {
    const std::vector<double> X(40, 1.0);
    FactorSettings negativeRank;
    negativeRank.maxRank = -1;
    FactorSettings nanTol;
    nanTol.tol = std::nan("");
    const std::vector<std::function<void()>> calls = {
        [&] { chi2Factor(X.data(), -1, 4, 0.5); },
        [&] { chi2Factor(X.data(), int64_t{1} << 31, 4, 0.5); },
        [&] { chi2Factor(X.data(), 10, -4, 0.5); },
        [&] { chi2Factor(nullptr, 10, 4, 0.5); },
        [&] { chi2Factor(X.data(), 10, 4, 0.5, negativeRank); },
        [&] { chi2Factor(X.data(), 10, 4, 0.5, nanTol); },
        [&] { pairFactor(X.data(), 10, 4, 5, 0.5); },
        [&] { gaussianFactor(X.data(), 10, 4, 0.5, negativeRank); },
        [&] { chi2Gram(X.data(), -2, 4, 0.5); },
        [&] { chi2CrossGram(X.data(), 10, 4, nullptr, 3, 0.5); },
        [&] { autoGamma(X.data(), 1, 4); },
        [&] { autoGamma(X.data(), 10, 4); },  // all points equal
        [&] { factorFolder("somewhere/", -1); },
        [&] { readFolder("somewhere/", -1); },
    };
    for (size_t k = 0; k < calls.size(); ++k)
        EXPECT_THROW(calls[k](), std::invalid_argument) << "call " << k;
}

// A bad TESS_SIMD reaches a program through the library as
// std::invalid_argument, not as an exception inside a worker thread that ends
// the process. The choice is made once per process, so each call runs in a
// fresh one.
TEST(PublicArguments, BadSimdChoiceIsInvalidArgument) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::function<void()>> calls = {
        [] { chi2Factor(siftLike(8, 20000, 1).data(), 20000, 8, 0.5); },
        [] { gaussianFactor(siftLike(8, 20000, 1).data(), 20000, 8, 0.5); },
        [] { chi2Gram(siftLike(8, 3000, 1).data(), 3000, 8, 0.5); },
        [] { ChiSquaredMap().fitTransform(siftLike(8, 20000, 1).data(), 20000, 8); },
        [] { factorFolder(kFolders + "messy/lala/", 20); },
    };
    for (size_t k = 0; k < calls.size(); ++k)
        EXPECT_EXIT(
            {
                setenv("TESS_SIMD", "avx9", 1);
                try {
                    calls[k]();
                } catch (const std::invalid_argument& e) {
                    std::exit(std::string(e.what()).find("TESS_SIMD") != std::string::npos ? 0 : 2);
                }
                std::exit(1);
            },
            ::testing::ExitedWithCode(0), "")
            << "call " << k;
}

std::vector<std::string> wordsOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A messy golden folder (missing, empty and skipped files) as tessbatch
// factors it, with nothing written to the terminal: every line goes to the
// messages callback instead.
TEST(PublicFolder, FactorsAsTessbatchWithoutPrinting) {
    const std::string base = kFolders + "messy";
    std::vector<double> wantG;
    for (const std::string& word : wordsOf(base + "/expected/G_hex"))
        wantG.push_back(std::strtod(word.c_str(), nullptr));
    const std::vector<std::string> wantP = wordsOf(base + "/expected/P_20");
    std::vector<std::string> messages;
    std::vector<int32_t> columns;
    FolderSettings s;
    s.messages = [&](const std::string& line) { messages.push_back(line); };
    s.progress = [&](int32_t k, int32_t maxRank, float) {
        EXPECT_EQ(maxRank, 50);
        columns.push_back(k);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const FolderFactor f = factorFolder(base + "/lala/", 20, s);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(f.order.size(), wantP.size());
    for (size_t j = 0; j < wantP.size(); ++j) EXPECT_EQ(f.order[j] + 1, std::stoll(wantP[j]));
    ASSERT_EQ(wantG.size(), static_cast<size_t>(f.n) * 50);
    EXPECT_TRUE(sameBits(f.G, firstColumns(wantG, f.n, f.rank)));
    EXPECT_EQ(f.m, 16);
    EXPECT_EQ(f.paths.size(), 20u);
    EXPECT_EQ(columns.size(), static_cast<size_t>(f.rank));
    // The path list that tessbatch prints on standard output, in order.
    const std::vector<std::string> paths = linesOf(base + "/expected/stdout");
    std::vector<std::string> listed;
    for (const std::string& line : messages)
        for (const std::string& p : paths)
            if (line == base + "/" + p) listed.push_back(p);
    EXPECT_GE(listed.size(), paths.size());

    // The same points in memory: as many, of as many features, the first
    // one the first line of the first file.
    const FolderPoints points = readFolder(base + "/lala/", 20);
    EXPECT_EQ(points.n, f.n);
    EXPECT_EQ(points.m, 16);
    EXPECT_EQ(points.paths, f.paths);
    ASSERT_EQ(points.X.size(), static_cast<size_t>(f.n) * 16);
}

TEST(PublicFolder, ErrorsNameWhatIsAtFault) {
    TempDir dir;
    dir.write("img001_sift_data", "1 2 3 4\n5 6 7 8\n");
    const std::string bad = dir.write("img002_sift_data", "1 2 3 4\n5 6 x 8\n");
    try {
        readFolder(dir.dir(), 2);
        FAIL() << "a malformed line was read";
    } catch (const FolderError& e) {
        EXPECT_EQ(e.path(), bad);
        EXPECT_EQ(e.line(), 2);
    }
    EXPECT_THROW(factorFolder(dir.dir() + "missing/", 2), FolderError);
    // Without the closing "/", the folder string is a prefix of no file.
    EXPECT_THROW(factorFolder(dir.path().string(), 1), FolderError);
    FolderSettings s;
    s.progress = [](int32_t k, int32_t, float) {
        if (k == 1) throw std::runtime_error("stop at column 1");
    };
    dir.write("img002_sift_data", "1 2 3 4\n5 6 0 8\n");
    EXPECT_THROW(factorFolder(dir.dir(), 2, s), std::runtime_error);
    // A factor of 4 x (2^31 - 1) doubles: more than any machine has.
    FolderSettings huge;
    huge.maxRank = INT32_MAX;
    try {
        factorFolder(dir.dir(), 2, huge);
        FAIL() << "a factor of 64 GB was allocated";
    } catch (const MemoryError& e) {
        EXPECT_GT(e.needed(), 6e10) << e.what();
    }
}

}  // namespace
}  // namespace tess::test

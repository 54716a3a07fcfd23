// The golden cases (computed independently of this project) through the
// gateways, bit for bit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "ext_support.h"

namespace tess::test {
namespace {

using Fields = std::map<std::string, std::vector<double>>;

// One "key values..." line per field; doubles as C99 hexadecimal floats.
Fields readGolden(const std::string& path, std::string& kernel) {
    std::ifstream in(path);
    Fields fields;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, word;
        words >> key;
        // The kernel is a name and not a number, so it leaves through the reference parameter and
        // stays out of the fields.
        if (key == "kernel") {
            words >> kernel;
            continue;
        }
        // A key that appears on several lines keeps adding to the same vector. The words go
        // through strtod because stream extraction into a double does not reliably read
        // hexadecimal floats.
        std::vector<double>& values = fields[key];
        while (words >> word) values.push_back(std::strtod(word.c_str(), nullptr));
    }
    return fields;
}

// readdir gives no particular order, so callers must not rely on one. A directory that cannot be
// opened yields an empty list.
std::vector<std::string> goldenFiles() {
    const std::string dir = std::string(TESS_SOURCE_DIR) + "/tests/data/golden/inmem/";
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test comes first so that size() - 4 cannot wrap around.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
                files.push_back(dir + name);
        }
        closedir(d);
    }
    return files;
}

TEST(Golden, EveryCaseBitForBit) {
    const std::map<std::string, std::string> extensionOf = {
        {"chi2", "tessfact"}, {"rbf", "tessrbf"}, {"pair", "tesspair"}, {"gram", "tessgram"}};
    const std::vector<std::string> files = goldenFiles();
    // A fixed count, so a missing directory or file fails instead of passing with nothing checked.
    // Adding a case means raising it.
    ASSERT_EQ(files.size(), 8u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        std::string kernel;
        Fields f = readGolden(path, kernel);
        Points X{static_cast<int32_t>(f["M"][0]), static_cast<int32_t>(f["N"][0]), f["X"]};
        // A gram case has no factor: its whole matrix K is compared and the rest of the loop is
        // skipped.
        if (kernel == "gram") {
            EXPECT_TRUE(sameBits(gram(X, f["gamma"][0]), f["K"]));
            continue;
        }
        std::vector<double> extra;
        if (kernel == "pair") extra.push_back(f["split"][0]);
        const Factor r =
            factor(extensionOf.at(kernel), X, f["gamma"][0], f["tol"][0], f["maxrank"][0], extra);
        // The field starts with the row and column counts, and the values follow from index 2. The
        // size check protects the two reads below.
        const std::vector<double>& G = f["G"];
        ASSERT_GE(G.size(), 2u);
        EXPECT_EQ(r.rows, static_cast<size_t>(G[0]));
        EXPECT_EQ(r.cols, static_cast<size_t>(G[1]));
        EXPECT_TRUE(sameBits(r.G, std::vector<double>(G.begin() + 2, G.end())));
        EXPECT_EQ(r.P, f["P"]);
        EXPECT_EQ(r.rank, f["rank"][0]);
        EXPECT_TRUE(sameBits(r.ratio, f["ratio"][0]));
    }
}

}  // namespace
}  // namespace tess::test

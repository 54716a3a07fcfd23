// The atomic file: the target changes only at publish(), and nothing is left
// behind by a file that is never published.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "store_fixture.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long entryCount(const fs::path& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

// Two files finished one after the other replace nothing until each is
// published: a failure between the steps leaves every earlier target as it
// was. A file dropped after finish() removes its temporary file.
TEST(AtomicFile, TargetsChangeOnlyAtPublish) {
    const TempDir dir;
    const std::string first = dir.write("P", "old P");
    const std::string second = dir.write("G", "old G");

    auto p = std::make_unique<AtomicFile>(first);
    auto g = std::make_unique<AtomicFile>(second);
    EXPECT_EQ(p->path(), first);
    p->write("new ");
    p->write("");
    p->write("P");
    g->write("new G");
    EXPECT_EQ(entryCount(dir.path()), 4);  // both targets and both temporary files
    p->finish();
    g->finish();
    EXPECT_EQ(contents(first), "old P");
    EXPECT_EQ(contents(second), "old G");

    p->publish();
    EXPECT_EQ(contents(first), "new P");
    EXPECT_EQ(contents(second), "old G");
    g.reset();  // finished, never published
    EXPECT_EQ(contents(second), "old G");
    p.reset();
    EXPECT_EQ(entryCount(dir.path()), 2);
}

}  // namespace
}  // namespace tess::test

// The atomic file: the target changes only at publish(), and nothing is left
// behind by a file that is never published.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "temp_dir.h"

namespace tess::test {
namespace {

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
    EXPECT_EQ(folderEntries(dir.path()).size(), 4u);  // both targets and both temporary files
    p->finish();
    g->finish();
    EXPECT_EQ(readFile(first), "old P");
    EXPECT_EQ(readFile(second), "old G");

    p->publish();
    EXPECT_EQ(readFile(first), "new P");
    EXPECT_EQ(readFile(second), "old G");
    g.reset();  // finished, never published
    EXPECT_EQ(readFile(second), "old G");
    p.reset();
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"G", "P"}));
}

}  // namespace
}  // namespace tess::test

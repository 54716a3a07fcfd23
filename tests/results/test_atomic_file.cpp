// The atomic file: the target changes only at publish(), nothing is left
// behind by a file that is never published, and the check of its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "file_digest.h"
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

// The check of the bytes written, without reading them back: that of the
// file's bytes (more than one hand-to-disk piece of 16 MB, and a file of
// none), and nothing once the temporary is filled through another handle
// after finish() (the rows of a .npy factor) or is gone.
TEST(AtomicFile, TheWrittenCheckIsTheFilesOrNothing) {
    const TempDir dir;
    std::string big(20 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i);
    for (const size_t size : {size_t{0}, size_t{5}, big.size()}) {
        SCOPED_TRACE(size);
        AtomicFile file(dir.path() / "G");
        EXPECT_FALSE(file.writtenCheck());  // not finished
        file.write(std::string_view(big).substr(0, size / 2));
        file.write(std::string_view(big).substr(size / 2, size - size / 2));
        file.finish();
        const std::optional<FileCheck> written = file.writtenCheck();
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, fileCheck(file.temporaryPath()));
        EXPECT_EQ(written->bytes, static_cast<int64_t>(size));
        std::ofstream(file.temporaryPath(), std::ios::app) << "rows";
        EXPECT_FALSE(file.writtenCheck());
    }
    AtomicFile gone(dir.path() / "P");
    gone.write("P");
    gone.finish();
    ASSERT_TRUE(gone.writtenCheck());
    std::filesystem::remove(gone.temporaryPath());
    EXPECT_FALSE(gone.writtenCheck());
}

}  // namespace
}  // namespace tess::test

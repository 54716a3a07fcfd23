// A publication cut short between its renames: what the next claim of the
// same names finds (the intent record) and does, for every instant of the
// kill; and a publication that completes leaves no record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "file_digest.h"
#include "interrupted_publication.h"
#include "publication_record.h"
#include "result_claim.h"
#include "result_set.h"
#include "temp_dir.h"

namespace tess::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string temporaryOf(const fs::path& folder, const std::string& target) {
    for (const std::string& name : entries(folder))
        if (name.rfind(target + ".tmp", 0) == 0) return (folder / name).string();
    return "";
}

struct Folder {
    TempDir tmp;
    std::string P = tmp.dir() + "P_3", G = tmp.dir() + "G_3", m = tmp.dir() + "m_3";
    Folder() {
        tmp.write("P_3", "old P");
        tmp.write("G_3", "old G");
        tmp.write("m_3", "old m");
    }
    std::vector<std::string> contents() const { return {readFile(P), readFile(G), readFile(m)}; }
};

TEST(PublicationRecord, TheNextClaimCompletesWhatAKillLeft) {
    const std::vector<std::string> fresh = {"new P", "new G", "new m"};
    for (size_t renamed = 0; renamed <= 3; ++renamed) {
        SCOPED_TRACE(std::to_string(renamed) + " renamed");
        const Folder f;
        ASSERT_TRUE(leaveInterruptedPublication({f.P, f.G, f.m}, fresh, renamed));
        EXPECT_TRUE(fs::exists(f.P + ".intent"));
        std::string expected;
        const std::string targets[] = {f.P, f.G, f.m};
        for (size_t i = renamed; i < 3; ++i)
            expected += (i == renamed ? "completed an interrupted publication: renamed '" : ", '") +
                        temporaryOf(f.tmp.path(), fs::path(targets[i]).filename()) + "' to '" +
                        targets[i] + "'";
        {
            const ResultClaim claim({f.P, f.G, f.m});
            // All renamed already: the record goes without a word.
            EXPECT_EQ(claim.notes(),
                      expected.empty() ? std::vector<std::string>{} : std::vector{expected});
        }
        EXPECT_EQ(f.contents(), fresh);
        EXPECT_EQ(entries(f.tmp.path()), (std::vector<std::string>{"G_3", "P_3", "m_3"}));
    }
}

// The claim of other names in the folder completes a publication of these
// as well, unless a live run holds their lock; files that only look like
// records by name are left alone.
TEST(PublicationRecord, AClaimOfOtherNamesInTheFolderCompletesItToo) {
    const Folder f;
    const std::string P5 = f.tmp.dir() + "P_5", G5 = f.tmp.dir() + "G_5";
    f.tmp.write("notes.intent", "not a record");
    ASSERT_TRUE(leaveInterruptedPublication({f.P, f.G}, {"new P", "new G"}, 1));
    {
        const ResultClaim other({P5, G5});
        EXPECT_EQ(other.notes().size(), 1u);
        EXPECT_EQ(other.notes()[0].rfind("completed an interrupted publication: renamed '", 0), 0u);
    }
    EXPECT_EQ(f.contents(), (std::vector<std::string>{"new P", "new G", "old m"}));

    ASSERT_TRUE(leaveInterruptedPublication({f.P, f.G}, {"newer P", "newer G"}, 1));
    {
        const ResultClaim live({f.P, f.G});  // a run holding the names
        ASSERT_EQ(live.notes().size(), 1u);
        ASSERT_TRUE(leaveInterruptedPublication({f.P, f.G}, {"third P", "third G"}, 1));
        EXPECT_TRUE(ResultClaim({P5, G5}).notes().empty());
        EXPECT_TRUE(fs::exists(f.P + ".intent"));
    }
    EXPECT_EQ(ResultClaim({P5, G5}).notes().size(), 1u);
    EXPECT_EQ(f.contents(), (std::vector<std::string>{"third P", "third G", "old m"}));
    EXPECT_EQ(readFile(f.tmp.path() / "notes.intent"), "not a record");
}

TEST(PublicationRecord, AMissingTemporaryLeavesTheStaleFilesNamed) {
    const Folder f;
    ASSERT_TRUE(leaveInterruptedPublication({f.P, f.G, f.m}, {"new P", "new G", "new m"}, 1));
    fs::remove(temporaryOf(f.tmp.path(), "G_3"));
    {
        const ResultClaim claim({f.P, f.G, f.m});
        EXPECT_EQ(
            claim.notes(),
            std::vector<std::string>{
                "'" + f.G + "', '" + f.m + "' are stale: an interrupted publication replaced '" +
                f.P + "' but the new files are lost; removed the record '" + f.P + ".intent'"});
    }
    EXPECT_EQ(f.contents(), (std::vector<std::string>{"new P", "old G", "old m"}));
    EXPECT_EQ(entries(f.tmp.path()), (std::vector<std::string>{"G_3", "P_3", "m_3"}));

    // Nothing renamed yet and a temporary gone: the earlier files all stand.
    const Folder g;
    ASSERT_TRUE(leaveInterruptedPublication({g.P, g.G, g.m}, {"new P", "new G", "new m"}, 0));
    fs::remove(temporaryOf(g.tmp.path(), "m_3"));
    EXPECT_TRUE(ResultClaim({g.P, g.G, g.m}).notes().empty());
    EXPECT_EQ(g.contents(), (std::vector<std::string>{"old P", "old G", "old m"}));
    EXPECT_EQ(entries(g.tmp.path()), (std::vector<std::string>{"G_3", "P_3", "m_3"}));
}

// A temporary whose bytes differ from the record (changed since) is not
// taken for the file published.
TEST(PublicationRecord, ATemporaryThatChangedIsNotPublished) {
    const Folder f;
    ASSERT_TRUE(leaveInterruptedPublication({f.P, f.G}, {"new P", "new G"}, 1));
    std::ofstream(temporaryOf(f.tmp.path(), "G_3")) << "new G, cut";
    const std::vector<std::string> notes = ResultClaim({f.P, f.G}).notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("'" + f.G + "' is stale"), std::string::npos);
    EXPECT_EQ(readFile(f.G), "old G");
}

// A record that an earlier build left (its files named by SHA-256) is
// completed as well, and a temporary that changed since is still told
// apart (nothing renamed yet: the publication is dropped).
TEST(PublicationRecord, ARecordOfAnEarlierBuildIsCompleted) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "G changed" : "as recorded");
        const Folder f;
        f.tmp.write("P_3.tmp1.0", "new P");
        f.tmp.write("G_3.tmp1.0", "new G");
        std::string record = "tess publication record 1\n2\n";
        for (const std::string name : {"P_3", "G_3"}) {
            const FileDigest d = fileDigest(f.tmp.dir() + name + ".tmp1.0");
            record += std::to_string(d.bytes) + " " + d.sha256 + " 10:" + name +
                      ".tmp1.0 3:" + name + "\n";
        }
        f.tmp.write("P_3.intent", record + "end\n");
        if (changed) f.tmp.write("G_3.tmp1.0", "new g");
        const std::vector<std::string> notes = ResultClaim({f.P, f.G}).notes();
        if (changed) {  // nothing renamed yet: the earlier files stand
            EXPECT_TRUE(notes.empty());
            EXPECT_EQ(f.contents(), (std::vector<std::string>{"old P", "old G", "old m"}));
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].rfind("completed an interrupted publication", 0), 0u) << notes[0];
            EXPECT_EQ(f.contents(), (std::vector<std::string>{"new P", "new G", "old m"}));
        }
    }
}

TEST(PublicationRecord, AnUnreadableRecordIsRemoved) {
    const Folder f;
    f.tmp.write("P_3.intent", "tess publication record 1\n2\n12 ab");
    EXPECT_EQ(
        ResultClaim({f.P, f.G}).notes(),
        std::vector<std::string>{"removed the unreadable publication record '" + f.P + ".intent'"});
    EXPECT_FALSE(fs::exists(f.P + ".intent"));
    EXPECT_EQ(f.contents(), (std::vector<std::string>{"old P", "old G", "old m"}));
}

// A publication that runs to its end leaves the new files and no record.
TEST(PublicationRecord, ACompletePublicationLeavesNoRecord) {
    const Folder f;
    AtomicFile pivot(f.P), factor(f.G);
    pivot.write("new P");
    factor.write("new G");
    pivot.finish();
    factor.finish();
    publishAll({&pivot, &factor});
    EXPECT_EQ(entries(f.tmp.path()), (std::vector<std::string>{"G_3", "P_3", "m_3"}));
    EXPECT_EQ(readFile(f.G), "new G");
}

// Threads of one process publishing at once, each its own pair: none
// waits for another, and each leaves its new pair and no record.
TEST(PublicationRecord, ThreadsPublishAtOnce) {
    const TempDir tmp;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&tmp, t] {
            for (int round = 0; round < 20; ++round) {
                const std::string name = std::to_string(t) + "_" + std::to_string(round);
                AtomicFile pivot(tmp.dir() + "P" + name), factor(tmp.dir() + "G" + name);
                pivot.write("P" + name);
                factor.write("G" + name);
                pivot.finish();
                factor.finish();
                publishAll({&pivot, &factor});
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(entries(tmp.path()).size(), 160u);
    EXPECT_EQ(readFile(tmp.path() / "G3_19"), "G3_19");
}

}  // namespace
}  // namespace tess::test

// The scratch store: the points past the cache, written once in binary to a
// file in a scratch folder during the pass that first parses them, so that
// later passes read them with large positioned reads instead of parsing
// text again. One store a process (each rank keeps its own points).
//
// Layout. Each descriptor file f gets a region for the points it holds past
// the cache, laid out before anything is written: one byte a value, as
// long as every value of the file's points is an integer from 0 to 255
// (+0.0, not -0.0). A file with any other value moves, when its first such
// point is met, to a region of doubles appended at the end of the store,
// its points so far widened into it (the bytes' region is then unused), so
// the format is per file and every stored value is exactly the parsed one.
//
// The store's file is named "tess-scratch.HOST.PID.SEQ" and held under an
// exclusive flock while the process lives; it is removed by the destructor,
// by removeTemporaries (temp_registry.h) on SIGINT or SIGTERM, and, after a
// SIGKILL, by the next store made in the same folder on the same host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess {

// Where the store goes. folder "" is the system's temporary folder (TMPDIR,
// else /tmp); enabled false: no store (the text is read every pass).
struct ScratchSettings {
    bool enabled = true;
    std::string folder;
};

// The folder a store of s is made in: s.folder, or TMPDIR (when set and not
// empty), or /tmp.
std::string scratchFolder(const ScratchSettings& s);

// A store that cannot be made in a folder that was asked for by name.
class ScratchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ScratchStore {
  public:
    // A store for the points [from[f], count[f]) of each file f (within the
    // file, 0-based; none when from[f] >= count[f]) of M values each, named
    // names[f] in its notes. First
    // removes the orphaned stores of dead processes of this host in the
    // folder. Returns null when no file has a point to store, or when the
    // store is not made: with its reason added to warnings, one line each
    // ("warning: ..."), when the folder lacks the room (both figures named)
    // or, for the default folder, cannot be written. Throws ScratchError
    // naming the folder and the reason when a folder given by name cannot
    // take the file. room: the bytes free in the folder, -1 to ask statvfs.
    static std::unique_ptr<ScratchStore> make(const ScratchSettings& s,
                                              const std::vector<int64_t>& from,
                                              const std::vector<int64_t>& count,
                                              const std::vector<std::string>& names, int32_t M,
                                              std::vector<std::string>& warnings,
                                              int64_t room = -1);
    // Closes and removes the file.
    ~ScratchStore();
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    const std::string& path() const { return path_; }
    int32_t M() const { return M_; }
    size_t fileCount() const { return regions_.size(); }

    // What the store holds of file f. Each file is written and read by one
    // thread at a time (the passes are separated by the team's barriers).
    enum class State { Unwritten, Ready, Text };
    State state(size_t f) const { return regions_[f].state; }
    // The first stored point of file f (its points before it are cached).
    int64_t from(size_t f) const { return regions_[f].from; }
    int64_t count(size_t f) const { return regions_[f].count; }
    // The bytes a value of file f takes: 1 or 8.
    int32_t valueBytes(size_t f) const { return regions_[f].valueBytes; }

    // Writes the values of point l of file f (from(f) <= l < count(f)),
    // parsed into M doubles, points in increasing l (gaps allowed: a point
    // never read again need not be written). Buffers; a failing write, or a
    // region of doubles that finds no room, leaves file f to the text
    // (State::Text) with a note. Allocates once per thread and file.
    void put(size_t f, int64_t l, const double* values);
    // Ends the writing of file f: the last writes, then State::Ready unless
    // it failed. Call after the pass over the file, even when no point was put.
    void finish(size_t f);
    // Leaves file f to the text (its pass met an error).
    void abandon(size_t f);

    // Reads the stored values of points [a, b) of file f (Ready) into out,
    // (b - a) x M x valueBytes(f) bytes, with one positioned read. Returns
    // false (file f then left to the text, with a note) when it fails.
    bool read(size_t f, int64_t a, int64_t b, unsigned char* out);

    // The stored values of points [a, b) of file f (Ready) in place, in a
    // read-only mapping of the file made at the first call (no copy; the
    // pages are the file's in the page cache); null when the file cannot be
    // mapped (read() then serves). Call only once no more is written: in the
    // passes after the one that wrote the store.
    const unsigned char* view(size_t f, int64_t a, int64_t b);

    // The notes of files left to the text after writing or reading failed,
    // one line each ("warning: ..."); at most one per file.
    std::vector<std::string> notes() const;

  private:
    struct Region {
        int64_t from = 0, count = 0;
        int64_t offset = 0;  // of point `from`
        int32_t valueBytes = 1;
        State state = State::Unwritten;
        // The points [pendingFirst, pendingFirst + pendingCount) held in
        // pending (M x valueBytes bytes each), not yet written.
        std::vector<unsigned char> pending;
        int64_t pendingFirst = 0, pendingCount = 0;
        int64_t written = 0;  // points from `from` on that are on disk
        std::string name;     // the descriptor file, for the notes
    };
    ScratchStore() = default;
    bool writeAt(Region& r, int64_t offset, const unsigned char* data, int64_t bytes);
    bool flush(Region& r);
    // Where point l of r goes in its pending run (the run written first when
    // l lies past it); null when that write fails.
    unsigned char* slot(Region& r, int64_t l);
    bool toDoubles(Region& r);
    void fail(Region& r, const std::string& why);

    std::string path_;
    int fd_ = -1;
    int slot_ = -1;
    int32_t M_ = 0;
    std::vector<Region> regions_;
    int64_t end_ = 0;           // the next region of doubles
    mutable std::mutex mutex_;  // end_, notes_ and the mapping's making
    std::atomic<const unsigned char*> map_{nullptr};
    std::atomic<bool> mapTried_{false};
    int64_t mapBytes_ = 0;
    std::vector<std::string> notes_;
};

// The free bytes of folder for an unprivileged writer (statvfs), -1 when it
// cannot be told.
int64_t folderRoom(const std::string& folder);

// Removes the stores in folder whose process, on this host, is gone and
// whose lock nobody holds. Failures are ignored.
void removeOrphanedStores(const std::string& folder);

}  // namespace tess

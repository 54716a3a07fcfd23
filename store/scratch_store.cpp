/*
 * Keeps points that lie past the cache as binary rows in one temporary file, so that later passes
 * need not parse text again. The file is laid out with one region per text file; points are put
 * into a region in rising order without gaps, gathered into runs, written, and served once the
 * region is finished. A region laid out at one byte a value moves to the end of the file as
 * doubles at its first value that is not a byte. A write or read failure costs only that region,
 * which falls back to the text with a note. The end of the file and the notes are shared between
 * regions and guarded by one mutex.
 */
#include "scratch_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "binary_layout.h"
#include "temp_registry.h"
#include "test_point.h"

namespace tess {
namespace {

// make builds file names from this prefix and storeOwner recognises them by it, so the two must
// agree.
constexpr const char* kPrefix = "tess-scratch.";

// Bytes a region is written and read in: few system calls, and a point's
// bytes are still in the processor's cache when they are converted.
constexpr int64_t kRunBytes = int64_t{1} << 20;

// Gives each store of this process its own file name.
std::atomic<int> gSequence{0};

std::string hostName() {
    // The array is zeroed and one byte is held back, so a name cut short by gethostname still ends
    // in a zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    // A name part of the store's file name: no '/' (never met, but cheap).
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

std::string figure(int64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

// Writes values as bytes into out and says whether that was exact: every
// value an integer from 0 to 255, none -0.0. The first pass stores every
// value it parses, so the check runs without branches, two values a step
// where SSE2 is there: x is an integer exactly when (x + 2^52) - 2^52 gives
// x back (for |x| < 2^52; larger values, infinities and NaN fail x <= 255),
// and the sign bit catches negative values and -0.0.
bool narrowBytes(const double* values, int32_t M, unsigned char* out) {
    // Doubles from 2^52 up to 2^53 are spaced 1 apart, so the addition rounds any fraction away:
    // 2.5 comes back as 2 and differs, 7 comes back as 7.
    constexpr double kShift = 4503599627370496.0;  // 2^52
    int32_t i = 0;
    bool bad = false;
#ifdef __SSE2__
    const __m128d shift = _mm_set1_pd(kShift), top = _mm_set1_pd(255.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d faults = _mm_setzero_pd();
    for (; i + 2 <= M; i += 2) {
        const __m128d x = _mm_loadu_pd(values + i);
        const __m128d back = _mm_sub_pd(_mm_add_pd(x, shift), shift);
        // The "not less or equal" comparison is also true for NaN, which a plain "greater than"
        // would let through.
        faults = _mm_or_pd(faults, _mm_or_pd(_mm_cmpneq_pd(back, x), _mm_cmpnle_pd(x, top)));
        faults = _mm_or_pd(faults, _mm_and_pd(x, sign));
    }
    // movemask looks only at the top bit of each lane, which is where both the comparison masks
    // and the sign test leave their mark.
    bad = _mm_movemask_pd(faults) != 0;
#endif
    for (; i < M; ++i) {
        const double x = values[i];
        bad |= std::signbit(x) || !(x <= 255.0) || (x + kShift) - kShift != x;
    }
    // Nothing has been written to out yet, so a refused point leaves the caller's buffer as it
    // was.
    if (bad) return false;
    i = 0;
#ifdef __SSE2__
    // Eight values a step: to int32, packed to int16 and then to bytes (all
    // in 0..255, so no packing saturates).
    for (; i + 8 <= M; i += 8) {
        // Each conversion leaves two int32 in the low half of its register; the unpack joins two
        // such halves into four.
        const __m128i a = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_loadu_pd(values + i)),
                                             _mm_cvttpd_epi32(_mm_loadu_pd(values + i + 2)));
        const __m128i b = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_loadu_pd(values + i + 4)),
                                             _mm_cvttpd_epi32(_mm_loadu_pd(values + i + 6)));
        const __m128i words = _mm_packs_epi32(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
#endif
    for (; i < M; ++i) out[i] = static_cast<unsigned char>(static_cast<int32_t>(values[i]));
    return true;
}

// Reserves [offset, offset + bytes) of fd: 0, or the errno of a failure
// (none when the file system cannot reserve: the writes then tell).
int reserve(int fd, int64_t offset, int64_t bytes) {
    // fallocate rejects a length of zero, which would otherwise look like a failure.
    if (bytes <= 0) return 0;
    if (::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(bytes)) == 0) return 0;
    return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}

// The process id and host of a store's file name "tess-scratch.HOST.PID.SEQ"
// (HOST may hold dots); false for any other name.
bool storeOwner(const std::string& name, std::string& host, long& pid) {
    if (name.rfind(kPrefix, 0) != 0) return false;
    // The name is taken apart from the right because the host may hold dots:
    // "tess-scratch.a.b.123.0" gives pid 123 and host "a.b". In "tess-scratch.12.3" the second dot
    // from the right belongs to the prefix, so the name is refused.
    const size_t lastDot = name.rfind('.');
    if (lastDot == std::string::npos || lastDot == 0) return false;
    const size_t pidDot = name.rfind('.', lastDot - 1);
    const size_t hostBegin = std::strlen(kPrefix);
    if (pidDot == std::string::npos || pidDot < hostBegin) return false;
    const std::string pidText = name.substr(pidDot + 1, lastDot - pidDot - 1);
    const std::string seqText = name.substr(lastDot + 1);
    auto digits = [](const std::string& t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Nine digits at most keep the number within 32 bits, so neither atol nor the later cast to
    // pid_t can overflow.
    if (!digits(pidText) || !digits(seqText) || pidText.size() > 9) return false;
    host = name.substr(hostBegin, pidDot - hostBegin);
    pid = std::atol(pidText.c_str());
    return pid > 0;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::string scratchFolder(const ScratchSettings& s) {
    if (!s.folder.empty()) return s.folder;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Bytes that an unprivileged user may still take in the folder, or -1 when that cannot be found
// out; callers then skip their check of the room.
int64_t folderRoom(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

// Deletes stores left by processes of this host that have ended. Signal 0 delivers nothing and
// only tests the process id; just ESRCH counts as gone, since EPERM, for one, means that the
// process exists under another user.
void removeOrphanedStores(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> listing(::opendir(folder.c_str()));
    if (!listing) return;
    const std::string host = hostName();
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string owner;
        long pid = 0;
        if (!storeOwner(entry->d_name, owner, pid) || owner != host) continue;
        // A live process of this host keeps its store (the id names it).
        if (pid == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
            errno != ESRCH)
            continue;
        const std::string path = folder + "/" + entry->d_name;
        // O_NOFOLLOW makes the open fail on a symbolic link, so the lock and the checks below
        // concern the entry itself and not a target elsewhere.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // The lock guards a store whose process lives where the id means
        // another process (a folder shared by hosts of one name).
        struct stat st {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// Creates the file and lays out its regions, or returns null when there is nothing to store or no
// room for it. Points from[f] to count[f] - 1 of file f are stored, so from 100, count 1000 and M
// 128 need 900 x 128 = 115200 bytes. Failing to create the file throws only when the settings name
// a folder; in the default folder it is a warning.
std::unique_ptr<ScratchStore> ScratchStore::make(const ScratchSettings& s,
                                                 const std::vector<int64_t>& from,
                                                 const std::vector<int64_t>& count,
                                                 const std::vector<std::string>& names, int32_t M,
                                                 std::vector<std::string>& warnings, int64_t room) {
    if (!s.enabled || M <= 0) return nullptr;
    int64_t needed = 0;
    for (size_t f = 0; f < count.size(); ++f)
        needed += std::max<int64_t>(0, count[f] - from[f]) * M;
    if (needed == 0) return nullptr;
    const std::string folder = scratchFolder(s);
    const bool named = !s.folder.empty();
    removeOrphanedStores(folder);
    const std::string textEveryPass =
        ": the points past the cache are read from the text every pass";
    if (room < 0) room = folderRoom(folder);
    if (room >= 0 && room < needed) {
        warnings.push_back("warning: the scratch folder '" + folder + "' has " + figure(room) +
                           " free, the store of the points past the cache needs " + figure(needed) +
                           textEveryPass);
        return nullptr;
    }
    // Held by the unique_ptr from here on, so that each early return and exception runs the
    // destructor and leaves no file behind.
    std::unique_ptr<ScratchStore> store(new ScratchStore);
    store->path_ = folder + "/" + kPrefix + hostName() + "." + std::to_string(::getpid()) + "." +
                   std::to_string(gSequence.fetch_add(1));
    // O_EXCL refuses a name that already exists instead of sharing another store's file.
    store->fd_ = ::open(store->path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (store->fd_ < 0) {
        const std::string why =
            "cannot create a scratch file in '" + folder + "': " + systemReason(errno);
        if (named) throw ScratchError(why);
        warnings.push_back("warning: " + why + textEveryPass);
        return nullptr;
    }
    store->slot_ = registerTemporary(store->path_.c_str());
    ::flock(store->fd_, LOCK_EX | LOCK_NB);
    testPoint("scratch", store->path_);
    // Reserving the whole size now makes a full disk show here, before any point is written, where
    // the file system supports it.
    if (const int err = reserve(store->fd_, 0, needed); err != 0) {
        warnings.push_back("warning: the scratch folder '" + folder + "' cannot hold the " +
                           figure(needed) + " of the store (" + systemReason(err) + ")" +
                           textEveryPass);
        return nullptr;  // the destructor removes the file
    }
    store->M_ = M;
    int64_t offset = 0;
    store->regions_.resize(count.size());
    for (size_t f = 0; f < count.size(); ++f) {
        Region& r = store->regions_[f];
        r.from = from[f];
        r.name = f < names.size() ? names[f] : "file " + std::to_string(f + 1);
        // The count never falls below from, so a file held wholly in the cache gets a region of
        // length zero, which is marked Text below and ignored by put.
        r.count = std::max(from[f], count[f]);
        r.offset = offset;
        offset += (r.count - r.from) * M;
        if (r.count == r.from) r.state = State::Text;
    }
    store->end_ = offset;
    return store;
}

ScratchStore::~ScratchStore() {
    if (const unsigned char* map = map_.load())
        ::munmap(const_cast<unsigned char*>(map), static_cast<size_t>(mapBytes_));
    // A negative fd_ means that the file was never created, and path_ may then name someone else's
    // file. The name is removed before the close, while the lock is still held.
    if (fd_ >= 0) {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    forgetTemporary(slot_);
}

// Gives a region up for good: its points come from the text from now on. Takes mutex_, so it must
// not be called with that mutex held.
void ScratchStore::fail(Region& r, const std::string& why) {
    r.state = State::Text;
    r.pending.clear();
    r.pending.shrink_to_fit();
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back("warning: the scratch store '" + path_ + "' holds no points of '" + r.name +
                     "' (" + why + "): they are read from the text every pass");
}

// Writes all the bytes, continuing after a partial write. A return of zero is treated as an
// input/output error, as retrying it could loop forever.
bool ScratchStore::writeAt(Region& r, int64_t offset, const unsigned char* data, int64_t bytes) {
    while (bytes > 0) {
        const ssize_t put =
            ::pwrite(fd_, data, static_cast<size_t>(bytes), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            fail(r, "cannot write: " + systemReason(put < 0 ? errno : EIO));
            return false;
        }
        data += put;
        offset += put;
        bytes -= put;
    }
    return true;
}

// Writes the gathered run at its place in the region. With from 100, pendingFirst 228, 128 pending
// points and 128 bytes a point, it goes 16384 bytes into the region and written becomes 256.
bool ScratchStore::flush(Region& r) {
    if (r.pendingCount == 0) return true;
    const int64_t pointBytes = int64_t{M_} * r.valueBytes;
    const bool ok = writeAt(r, r.offset + (r.pendingFirst - r.from) * pointBytes, r.pending.data(),
                            r.pendingCount * pointBytes);
    r.written = r.pendingFirst + r.pendingCount - r.from;
    r.pendingCount = 0;
    return ok;
}

// Moves a region from bytes to doubles when a value does not fit a byte. The pending run is
// flushed first so that all earlier points can be read back from the file, then they are widened
// into a new region eight times as large. False means that the region has become Text.
bool ScratchStore::toDoubles(Region& r) {
    if (!flush(r)) return false;
    const int64_t bytes = (r.count - r.from) * M_ * 8;
    int64_t offset = 0;
    {
        // Regions of several files may grow at once, so each claims its own range of the file
        // under the lock. The lock ends with this block because fail takes the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        offset = end_;
        end_ += bytes;
    }
    const std::string folder = path_.substr(0, path_.rfind('/'));
    const int64_t room = folderRoom(folder);
    if (room >= 0 && room < bytes) {
        fail(r, "it has values other than bytes, whose " + figure(bytes) + " the folder's " +
                    figure(room) + " free cannot hold");
        return false;
    }
    if (const int err = reserve(fd_, offset, bytes); err != 0) {
        fail(r, "its doubles cannot be reserved: " + systemReason(err));
        return false;
    }
    // The points so far, widened from the bytes' region in runs.
    const int64_t run = std::max<int64_t>(1, kRunBytes / (int64_t{M_} * 8));
    std::vector<unsigned char> narrow(static_cast<size_t>(run * M_));
    std::vector<double> wide(static_cast<size_t>(run * M_));
    for (int64_t a = 0; a < r.written; a += run) {
        const int64_t points = std::min(run, r.written - a);
        int err = 0;
        if (!readFileAt(fd_, r.offset + a * M_, narrow.data(), points * M_, err)) {
            fail(r, "cannot read back: " + systemReason(err));
            return false;
        }
        for (int64_t i = 0; i < points * M_; ++i)
            wide[static_cast<size_t>(i)] = narrow[static_cast<size_t>(i)];
        if (!writeAt(r, offset + a * M_ * 8, reinterpret_cast<const unsigned char*>(wide.data()),
                     points * M_ * 8))
            return false;
    }
    // The bytes' region is of no more use: its room goes back (when the
    // file system can punch holes).
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r.offset),
                static_cast<off_t>((r.count - r.from) * M_));
    // Switched only after every earlier point has been copied, since offset and valueBytes
    // together decide where a point is found.
    r.offset = offset;
    r.valueBytes = 8;
    r.pending.clear();
    return true;
}

// Returns where point l belongs in the pending run, writing the run out first when it is full;
// null when that write fails. With 128 bytes a point a run holds 8192 points, so after a
// pendingFirst of 100, point 8292 triggers the flush and starts the next run.
unsigned char* ScratchStore::slot(Region& r, int64_t l) {
    const int64_t pointBytes = int64_t{M_} * r.valueBytes;
    const int64_t run = std::max<int64_t>(1, kRunBytes / pointBytes);
    if (r.pendingCount > 0 && l - r.pendingFirst >= run && !flush(r)) return nullptr;
    if (r.pendingCount == 0) r.pendingFirst = l;
    if (r.pending.size() < static_cast<size_t>(run * pointBytes))
        r.pending.resize(static_cast<size_t>(run * pointBytes));
    return r.pending.data() + (l - r.pendingFirst) * pointBytes;
}

// Stores point l of file f, ignoring points outside the region and regions already finished or
// given up. Neither failure is returned: it shows in the region's state and in the notes.
void ScratchStore::put(size_t f, int64_t l, const double* values) {
    Region& r = regions_[f];
    if (r.state != State::Unwritten || l < r.from || l >= r.count) return;
    if (r.valueBytes == 1) {
        unsigned char* to = slot(r, l);
        if (!to) return;
        if (narrowBytes(values, M_, to)) {
            r.pendingCount = l - r.pendingFirst + 1;
            return;
        }
        // Not bytes: the file moves to doubles (its slot's bytes unused).
        if (!toDoubles(r)) return;
    }
    // The slot is asked for again after a move to doubles, because the size of a point and the
    // length of a run have changed.
    unsigned char* to = slot(r, l);
    if (!to) return;
    std::memcpy(to, values, static_cast<size_t>(M_) * sizeof(double));
    r.pendingCount = l - r.pendingFirst + 1;
}

// Writes the last, usually partial, run and only then marks the region Ready; if that write fails,
// the region stays Text.
void ScratchStore::finish(size_t f) {
    Region& r = regions_[f];
    if (r.state != State::Unwritten || !flush(r)) return;
    r.state = State::Ready;
    r.pending.clear();
    r.pending.shrink_to_fit();
}

// Gives the region up like fail, but without a note.
void ScratchStore::abandon(size_t f) {
    Region& r = regions_[f];
    r.state = State::Text;
    r.pending.clear();
    r.pending.shrink_to_fit();
}

// Reads points a to b - 1 of file f into out in the region's own form, so out needs (b - a) x M x
// valueBytes bytes.
bool ScratchStore::read(size_t f, int64_t a, int64_t b, unsigned char* out) {
    Region& r = regions_[f];
    const int64_t pointBytes = int64_t{M_} * r.valueBytes;
    int err = 0;
    if (readFileAt(fd_, r.offset + (a - r.from) * pointBytes, out, (b - a) * pointBytes, err))
        return true;
    fail(r, "cannot read: " + (err != 0 ? systemReason(err) : std::string("the file ends early")));
    return false;
}

// Gives points a to b - 1 straight from a read-only mapping of the file, made by the first caller
// while others wait on the mutex. Null means that there is no mapping or that the range ends past
// it.
const unsigned char* ScratchStore::view(size_t f, int64_t a, int64_t b) {
    if (!mapTried_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!mapTried_.load(std::memory_order_relaxed)) {
            struct stat st {};
            if (::fstat(fd_, &st) == 0 && st.st_size > 0) {
                void* map =
                    ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd_, 0);
                if (map != MAP_FAILED) {
                    // Set before map_ is stored, so a thread that sees the pointer also sees its
                    // length.
                    mapBytes_ = st.st_size;
                    map_.store(static_cast<const unsigned char*>(map));
                }
            }
            // Set even when mapping failed, so that it is tried only once.
            mapTried_.store(true, std::memory_order_release);
        }
    }
    const unsigned char* map = map_.load();
    const Region& r = regions_[f];
    const int64_t pointBytes = int64_t{M_} * r.valueBytes;
    const int64_t begin = r.offset + (a - r.from) * pointBytes;
    const int64_t end = r.offset + (b - r.from) * pointBytes;
    // The mapping keeps the length the file had when it was made; a region appended later may lie
    // beyond it and must not be reached through this pointer.
    return map && end <= mapBytes_ ? map + begin : nullptr;
}

std::vector<std::string> ScratchStore::notes() const {
    // The copy is made under the lock, as fail may be adding a note from another thread.
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
}

}  // namespace tess

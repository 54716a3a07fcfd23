#include "checkpoint_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "atomic_file.h"
#include "result_claim.h"

namespace tess {
namespace {

// The file: a magic, the identity, the state, an end mark; numbers in the
// machine's own byte order (a checkpoint goes on on the machines of its run).
// A state of the accelerated rule has its own magic and the rule's four
// counters after the pivot; the other rules' files are as they always were.
constexpr char kMagic[] = "TESSCKP1";
constexpr char kAcceleratedMagic[] = "TESSCKP2";
constexpr char kEnd[] = "TESSEND1";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Writer {
  public:
    template <class T>
    void value(const T& v) {
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <class T>
    void values(const T* v, size_t count) {
        value(static_cast<uint64_t>(count));
        bytes_.append(reinterpret_cast<const char*>(v), count * sizeof(T));
    }
    void text(const std::string& s) { values(s.data(), s.size()); }
    void raw(const char* s, size_t count) { bytes_.append(s, count); }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class Reader {
  public:
    Reader(std::string bytes, std::string path)
        : bytes_(std::move(bytes)), path_(std::move(path)) {}
    template <class T>
    T value() {
        T v;
        take(&v, sizeof v);
        return v;
    }
    template <class T>
    std::vector<T> values() {
        const uint64_t count = value<uint64_t>();
        if (count > (bytes_.size() - at_) / sizeof(T)) damaged();
        std::vector<T> v(static_cast<size_t>(count));
        take(v.data(), v.size() * sizeof(T));
        return v;
    }
    std::string text() {
        const std::vector<char> v = values<char>();
        return std::string(v.begin(), v.end());
    }
    void expect(const char* mark) {
        if (!next(mark)) damaged();
    }
    // True (and past it) when mark comes next, else false (nothing read).
    bool next(const char* mark) {
        if (bytes_.size() - at_ < 8 || std::memcmp(bytes_.data() + at_, mark, 8) != 0) return false;
        at_ += 8;
        return true;
    }
    // The magic: true for the accelerated rule's, false for the others'.
    bool magic() {
        if (next(kAcceleratedMagic)) return true;
        expect(kMagic);
        return false;
    }
    [[noreturn]] void damaged() const {
        throw CheckpointError("checkpoint '" + path_ +
                              "': the file is damaged or cut short (not a checkpoint?)");
    }

  private:
    void take(void* to, size_t count) {
        if (count > bytes_.size() - at_) damaged();
        std::memcpy(to, bytes_.data() + at_, count);
        at_ += count;
    }
    std::string bytes_;
    std::string path_;
    size_t at_ = 0;
};

// The first line where two identities differ, for the message.
std::string firstDifference(const std::string& written, const std::string& wanted) {
    std::istringstream a(written), b(wanted);
    std::string x, y;
    while (true) {
        const bool more = static_cast<bool>(std::getline(a, x));
        const bool moreWanted = static_cast<bool>(std::getline(b, y));
        if (!more && !moreWanted) return "";
        if (!more) x = "(nothing)";
        if (!moreWanted) y = "(nothing)";
        if (x != y) return "it holds '" + x + "' where this run has '" + y + "'";
    }
}

}  // namespace

std::string checkpointFile(const std::string& path, int32_t rank, int32_t ranks) {
    return ranks > 1 ? path + "." + std::to_string(rank) : path;
}

std::string checkpointIdentity(const std::vector<std::string>& settingLines,
                               const std::vector<std::string>& paths) {
    std::string identity;
    for (const std::string& line : settingLines) identity += line + "\n";
    for (const std::string& path : paths) {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) {
            identity += "input " + path + " missing\n";
            continue;
        }
        identity += "input " + path + " " + std::to_string(st.st_size) + " bytes, modified " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                    "\n";
    }
    return identity;
}

FileCheckpoints::FileCheckpoints(const CheckpointSettings& s, std::string identity,
                                 RoundCollective& c)
    : s_(s), identity_(std::move(identity)), c_(c), last_(now()) {
    // What a run killed while it wrote its checkpoint left.
    removeOrphans(checkpointFile(s_.path, c_.rank(), c_.size()));
}

bool FileCheckpoints::due(int32_t k) {
    if (s_.everyColumns > 0) return k % s_.everyColumns == 0;
    // Rank 0's clock decides for every rank.
    double decision = now() - last_ >= s_.everySeconds ? 1.0 : 0.0;
    c_.broadcast(&decision, 1, 0);
    return decision != 0.0;
}

void FileCheckpoints::save(const RoundState& state, const double* G, int64_t stride) {
    const std::string file = checkpointFile(s_.path, c_.rank(), c_.size());
    std::exception_ptr failure;
    try {
        Writer w;
        w.raw(state.accelerated ? kAcceleratedMagic : kMagic, 8);
        w.text(identity_);
        w.value(stride);
        w.value(state.k);
        w.value(state.pivot);
        if (state.accelerated) {
            w.value(state.rounds);
            w.value(state.proposed);
            w.value(state.accepted);
            w.value(state.passes);
        }
        w.values(state.traces.data(), state.traces.size());
        w.values(state.residual.data(), state.residual.size());
        w.values(state.order.data(), state.order.size());
        w.value(static_cast<uint64_t>(state.adopted.size()));
        for (const auto& [position, point] : state.adopted) {
            w.value(position);
            w.value(point.global);
            w.values(point.values.data(), point.values.size());
        }
        w.values(G, static_cast<size_t>(stride * state.k));
        w.raw(kEnd, 8);
        AtomicFile out(file);
        out.write(w.bytes());
        out.finish();
        // The one before stays until this one is in place: over ranks a kill
        // may leave some ranks with the new state and others with the old,
        // and the ranks then go on from the round they all have.
        if (::rename(file.c_str(), (file + ".prev").c_str()) != 0 && errno != ENOENT)
            throw std::runtime_error(std::strerror(errno));
        out.publish();
    } catch (const std::exception& e) {
        failure = std::make_exception_ptr(
            CheckpointError("cannot write checkpoint '" + file + "': " + e.what()));
    }
    agreeOnFailure(c_, failure ? c_.rank() : -1, failure);
    last_ = now();
}

namespace {

// One checkpoint file as written (see FileCheckpoints::save).
RoundState readCheckpointFile(const std::string& file, const std::string& identity,
                              const BlockLayout& layout, int32_t maxRank, std::vector<double>& G) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw CheckpointError("checkpoint '" + file + "': cannot be read: " + std::strerror(errno));
    Reader r(std::string(std::istreambuf_iterator<char>(in), {}), file);
    const bool accelerated = r.magic();
    const std::string written = r.text();
    if (written != identity)
        throw CheckpointError(
            "checkpoint '" + file +
            "' was written for other settings or inputs: " + firstDifference(written, identity));
    RoundState s;
    const int64_t stride = r.value<int64_t>();
    s.k = r.value<int32_t>();
    s.pivot = r.value<int64_t>();
    s.accelerated = accelerated;
    if (accelerated) {
        s.rounds = r.value<int32_t>();
        s.proposed = r.value<int32_t>();
        s.accepted = r.value<int32_t>();
        s.passes = r.value<int32_t>();
    }
    s.traces = r.values<float>();
    s.residual = r.values<double>();
    s.order = r.values<int32_t>();
    const uint64_t adopted = r.value<uint64_t>();
    for (uint64_t i = 0; i < adopted; ++i) {
        std::pair<int64_t, AdoptedPoint> a;
        a.first = r.value<int64_t>();
        a.second.global = r.value<int32_t>();
        a.second.values = r.values<double>();
        s.adopted.push_back(std::move(a));
    }
    const std::vector<double> columns = r.values<double>();
    r.expect(kEnd);
    if (stride != layout.stride || s.k < 0 || s.k > maxRank ||
        columns.size() != static_cast<size_t>(stride * s.k) ||
        G.size() < static_cast<size_t>(layout.values(maxRank)))
        r.damaged();
    std::copy(columns.begin(), columns.end(), G.begin());
    return s;
}

}  // namespace

RoundState readCheckpoint(const std::string& path, RoundCollective& c, const std::string& identity,
                          const BlockLayout& layout, int32_t maxRank, std::vector<double>& G) {
    const std::string file = checkpointFile(path, c.rank(), c.size());
    // The columns of each generation this rank has: the newest, and the one
    // before it (kept until the newest is in place).
    std::exception_ptr failure;
    int64_t k[2] = {-1, -1};
    const std::string files[2] = {file, file + ".prev"};
    for (int i = 0; i < 2; ++i) {
        std::ifstream in(files[i], std::ios::binary);
        if (!in) continue;
        try {
            // Only the header and the state's first fields decide.
            Reader r(std::string(std::istreambuf_iterator<char>(in), {}), files[i]);
            r.magic();
            if (r.text() != identity) continue;
            r.value<int64_t>();
            k[i] = r.value<int32_t>();
        } catch (const std::exception&) {
        }
    }
    // The newest round every rank has.
    std::vector<double> lowest{static_cast<double>(k[0] >= 0 ? k[0] : k[1])};
    c.reduce(lowest, RoundCollective::Reduce::Min);
    const int64_t common = static_cast<int64_t>(lowest[0]);
    int chosen = common >= 0 && k[0] == common ? 0 : common >= 0 && k[1] == common ? 1 : -1;
    RoundState s;
    try {
        // With none in common, the newest file's own error says why.
        s = readCheckpointFile(files[chosen >= 0 ? chosen : 0], identity, layout, maxRank, G);
        if (chosen < 0)
            throw CheckpointError("checkpoint '" + file +
                                  "': the ranks' files hold no round in common");
    } catch (...) {
        failure = std::current_exception();
    }
    agreeOnFailure(c, failure ? c.rank() : -1, failure);
    return s;
}

void removeCheckpoint(const std::string& path, int32_t rank, int32_t ranks) {
    const std::string file = checkpointFile(path, rank, ranks);
    std::remove(file.c_str());
    std::remove((file + ".prev").c_str());
}

}  // namespace tess

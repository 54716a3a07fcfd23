/*
 * Carries the round decisions between ranks: a scan climbs the ranks as a chain of blocking
 * messages and returns to all of them by broadcast, while numeric arrays travel in pieces that an
 * int can count. The ranks must make the collective calls in the same order, and each scanIn needs
 * its scanOut, since the next rank waits for that message.
 */
#include "mpi_collective.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace tess {
namespace {

// Separate tags keep a scan from being matched with factor data sent between the same two ranks.
constexpr int kScanTag = 1;
constexpr int kDataTag = 2;
// Messages larger than an int can count go in pieces.
constexpr int64_t kPiece = INT_MAX / 2;

// The scan as doubles (every field exactly: floats, doubles, and integers
// below 2^53).
constexpr int kScanSize = 7;

void pack(const RoundScan& s, double out[kScanSize]) {
    out[0] = s.trace;
    out[1] = s.best;
    out[2] = static_cast<double>(s.pivot);
    out[3] = static_cast<double>(s.failKey);
    out[4] = s.failRank;
    out[5] = s.sum;
    out[6] = static_cast<double>(s.lastPositive);
}

RoundScan unpack(const double in[kScanSize]) {
    RoundScan s;
    s.trace = static_cast<float>(in[0]);
    s.best = static_cast<float>(in[1]);
    s.pivot = static_cast<int64_t>(in[2]);
    s.failKey = static_cast<int64_t>(in[3]);
    s.failRank = static_cast<int32_t>(in[4]);
    s.sum = in[5];
    s.lastPositive = static_cast<int64_t>(in[6]);
    return s;
}

// Both ends cut the transfer on their own, so they must pass the same count for the pieces to
// match. A count of kPiece + 5 gives call(0, kPiece), then call(kPiece, 5); zero gives no call.
template <class Call>
void inPieces(int64_t count, Call call) {
    for (int64_t done = 0; done < count; done += kPiece)
        call(done, static_cast<int>(std::min(kPiece, count - done)));
}

}  // namespace

bool launchedByMpirun() {
    // Only the presence of a variable counts, and the environment can be read before MPI_Init.
    return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr;
}

MpiSession::MpiSession(int& argc, char**& argv) {
    MPI_Init(&argc, &argv);
}

MpiSession::~MpiSession() {
    MPI_Finalize();
}

MpiCollective::MpiCollective() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

void MpiCollective::scanIn(RoundScan& scan) {
    // Rank 0 starts the chain, so its scan stays as the caller set it.
    if (rank_ == 0) return;
    double in[kScanSize];
    MPI_Recv(in, kScanSize, MPI_DOUBLE, rank_ - 1, kScanTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    scan = unpack(in);
}

RoundScan MpiCollective::scanOut(const RoundScan& scan) {
    double out[kScanSize];
    pack(scan, out);
    if (rank_ + 1 < size_)
        MPI_Send(out, kScanSize, MPI_DOUBLE, rank_ + 1, kScanTag, MPI_COMM_WORLD);
    // Only the last rank's buffer has passed through every rank, so it is the root and overwrites
    // the partial scans of the others.
    MPI_Bcast(out, kScanSize, MPI_DOUBLE, size_ - 1, MPI_COMM_WORLD);
    return unpack(out);
}

void MpiCollective::broadcast(double* data, int64_t count, int32_t root) {
    inPieces(count,
             [&](int64_t at, int n) { MPI_Bcast(data + at, n, MPI_DOUBLE, root, MPI_COMM_WORLD); });
}

std::string MpiCollective::broadcastText(const std::string& text, int32_t root) {
    int length = static_cast<int>(text.size());
    MPI_Bcast(&length, 1, MPI_INT, root, MPI_COMM_WORLD);
    // The other ranks need the length first, to size the buffer that the second broadcast fills.
    std::string out = rank_ == root ? text : std::string(static_cast<size_t>(length), '\0');
    MPI_Bcast(out.data(), length, MPI_CHAR, root, MPI_COMM_WORLD);
    return out;
}

void MpiCollective::send(const double* data, int64_t count, int32_t to) {
    inPieces(count, [&](int64_t at, int n) {
        MPI_Send(data + at, n, MPI_DOUBLE, to, kDataTag, MPI_COMM_WORLD);
    });
}

void MpiCollective::receive(double* data, int64_t count, int32_t from) {
    inPieces(count, [&](int64_t at, int n) {
        MPI_Recv(data + at, n, MPI_DOUBLE, from, kDataTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    });
}

void MpiCollective::sum(std::vector<int32_t>& values) {
    inPieces(static_cast<int64_t>(values.size()), [&](int64_t at, int n) {
        // Each vector is both input and result, so its size must be the same on every rank.
        MPI_Allreduce(MPI_IN_PLACE, values.data() + at, n, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
    });
}

void MpiCollective::reduce(std::vector<double>& values, Reduce op) {
    const MPI_Op mpiOp = op == Reduce::Sum ? MPI_SUM : op == Reduce::Max ? MPI_MAX : MPI_MIN;
    inPieces(static_cast<int64_t>(values.size()), [&](int64_t at, int n) {
        MPI_Allreduce(MPI_IN_PLACE, values.data() + at, n, MPI_DOUBLE, mpiOp, MPI_COMM_WORLD);
    });
}

}  // namespace tess

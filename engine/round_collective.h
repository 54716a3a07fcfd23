// The global decisions of a factorisation whose points are split over
// several processes ("ranks"), each owning a contiguous range of positions:
// the seam between the round loop (block_factor.h), the pipeline's steps and
// the transport. One process uses SingleProcess, on which every operation
// is its own result; the message-passing implementation lives in mpi/.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace tess {

// The ordered scan over the positions below the pivot, carried from rank to
// rank in position order: the single-precision residual trace summed in
// position order, the largest residual (strictly above the ones before it)
// and its position, and the earliest failure in serial order (failKey -1
// when none; failRank the rank that holds its message). The random pivot
// rule passes its sums the same way.
struct RoundScan {
    float trace = 0.0f;
    float best = 0.0f;
    int64_t pivot = 0;
    int64_t failKey = -1;
    int32_t failRank = -1;
    // For the random pivot rule: the double sum of the residuals above 0.0
    // in position order, and the last position holding one.
    double sum = 0.0;
    int64_t lastPositive = -1;

    // Records a failure of rank at serial key, unless an earlier one is known.
    void fail(int64_t key, int32_t rank) {
        if (failKey < 0 || key < failKey) {
            failKey = key;
            failRank = rank;
        }
    }
};

class RoundCollective {
  public:
    virtual ~RoundCollective() = default;
    virtual int32_t rank() const = 0;
    virtual int32_t size() const = 0;
    // Replaces scan by the scan as the ranks before this one passed it on
    // (rank 0 keeps its own). Every rank calls it, then scanOut.
    virtual void scanIn(RoundScan& scan) = 0;
    // Passes scan on to the next rank and returns the last rank's scan, on
    // every rank.
    virtual RoundScan scanOut(const RoundScan& scan) = 0;
    // data[0..count) of root, to every rank.
    virtual void broadcast(double* data, int64_t count, int32_t root) = 0;
    // root's text, to every rank.
    virtual std::string broadcastText(const std::string& text, int32_t root) = 0;
    // data[0..count) from this rank to rank `to`, and the receiving end.
    virtual void send(const double* data, int64_t count, int32_t to) = 0;
    virtual void receive(double* data, int64_t count, int32_t from) = 0;
    // The element-wise sum of values over every rank, on every rank.
    virtual void sum(std::vector<int32_t>& values) = 0;
    // The element-wise sum, largest or smallest of values over every rank,
    // on every rank.
    enum class Reduce { Sum, Max, Min };
    virtual void reduce(std::vector<double>& values, Reduce op) = 0;
};

// One process: every decision is its own.
class SingleProcess : public RoundCollective {
  public:
    int32_t rank() const override { return 0; }
    int32_t size() const override { return 1; }
    void scanIn(RoundScan&) override {}
    RoundScan scanOut(const RoundScan& scan) override { return scan; }
    void broadcast(double*, int64_t, int32_t) override {}
    std::string broadcastText(const std::string& text, int32_t) override { return text; }
    void send(const double*, int64_t, int32_t) override {
        throw std::logic_error("SingleProcess: no other rank to send to");
    }
    void receive(double*, int64_t, int32_t) override {
        throw std::logic_error("SingleProcess: no other rank to receive from");
    }
    void sum(std::vector<int32_t>&) override {}
    void reduce(std::vector<double>&, Reduce) override {}
};

// A failure agreed by every rank: the earliest one in serial order, its
// message as the failing rank's exception gave it.
class RankFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Agrees on the earliest failure of all ranks: key (-1 for none) and error
// are this rank's. When any rank failed, the rank of the earliest key
// rethrows its error as it met it and every other rank throws RankFailure
// with its message; returns otherwise.
void agreeOnFailure(RoundCollective& c, int64_t key, const std::exception_ptr& error);

// The same with a message of this rank's (thrown as RankFailure).
void agreeOnFailure(RoundCollective& c, int64_t key, const std::string& message);

// The text of an error, for the ranks that did not meet it.
std::string messageOf(const std::exception_ptr& error);

}  // namespace tess

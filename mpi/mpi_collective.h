// The round decisions over Open MPI ranks (MPI_COMM_WORLD), and the few
// collectives the start and the result files need.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "round_collective.h"

namespace tess {

// True when this process was started by mpirun (its environment names a
// rank); a process started alone never initialises MPI.
bool launchedByMpirun();

// MPI_Init on construction, MPI_Finalize on destruction.
class MpiSession {
  public:
    MpiSession(int& argc, char**& argv);
    ~MpiSession();
    MpiSession(const MpiSession&) = delete;
    MpiSession& operator=(const MpiSession&) = delete;
};

// The scan passes from rank r to rank r + 1 (one message of seven doubles),
// the last rank broadcasts it; the rest are MPI_Bcast, MPI_Send, MPI_Recv on
// MPI_COMM_WORLD.
class MpiCollective : public RoundCollective {
  public:
    MpiCollective();
    int32_t rank() const override { return rank_; }
    int32_t size() const override { return size_; }
    void scanIn(RoundScan& scan) override;
    RoundScan scanOut(const RoundScan& scan) override;
    void broadcast(double* data, int64_t count, int32_t root) override;
    std::string broadcastText(const std::string& text, int32_t root) override;
    void send(const double* data, int64_t count, int32_t to) override;
    void receive(double* data, int64_t count, int32_t from) override;
    void sum(std::vector<int32_t>& values) override;
    void reduce(std::vector<double>& values, Reduce op) override;

  private:
    int rank_ = 0;
    int size_ = 1;
};

}  // namespace tess

// How many threads the parallel loops use, decided in one place: an explicit
// setting (tessbatch --threads), else the environment variable TESS_THREADS,
// else the processors this process may run on (its affinity mask, not the
// machine's count). Any count gives the same results, bit for bit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace tess {

// A thread count that is not a whole number from 1 to kMaxThreads; what()
// names where it came from (TESS_THREADS) and what is wrong.
struct ThreadCountError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The thread count for the next parallel region: setThreadCount's value when
// one is set, else TESS_THREADS when it is set and not empty, else
// availableProcessors(). Reads the environment on every call; allocates only
// for the message of an error. Throws ThreadCountError naming TESS_THREADS
// and its value when that is not a whole number from 1 to kMaxThreads.
int threadCount();

// Sets the thread count for every later region of this process (count >= 1),
// or clears the setting (count 0). Not meant to be called while a region
// runs. Throws std::invalid_argument for a count outside 0..kMaxThreads.
void setThreadCount(int count);

// The threads for work of `items` like items when each thread should take at
// least `leastEach` of them (a team start and every barrier cost time, which
// small shares do not repay): threadCount() capped at ceil(items / leastEach),
// and at least 1. setLeastEachForTests overrides leastEach. Throws as
// threadCount().
int teamSize(int64_t items, int64_t leastEach);

// Test seam: every teamSize call takes leastEach (>= 1) instead of its own,
// so that small test cases are split among threads too; 0 restores the
// callers' own. Process-wide; not meant to be changed while a region runs.
void setLeastEachForTests(int64_t leastEach);
int64_t leastEachForTests();

// The count set by setThreadCount (0: none).
int threadCountSetting();

// The processors in this process's affinity mask (at least 1).
int availableProcessors();

// The largest thread count accepted.
constexpr int kMaxThreads = 4096;

// A thread count written as decimal digits, 1 to kMaxThreads. Throws
// std::invalid_argument saying what is wrong (the caller adds whose value it
// was).
int parseThreadCount(std::string_view text);

}  // namespace tess

// The test points of the result writers (results/test_point.h), linked only
// into the test builds of the programs: TESS_TEST_POINT=NAME:SUFFIX sends
// the signal TESS_TEST_SIGNAL (a number; SIGTERM when unset) at point NAME
// for a target path ending in SUFFIX. By default the signal is raised in
// the thread at the point; with TESS_TEST_SIGNAL_PROCESS set it is sent to
// the process (any thread that does not block it takes it) and the point
// then waits a fifth of a second for it to act.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "test_point.h"

extern "C" void tessTestPoint(const char* point, const char* path) {
    const char* at = std::getenv("TESS_TEST_POINT");
    if (!at) return;
    const char* colon = std::strchr(at, ':');
    if (!colon || std::strncmp(at, point, static_cast<size_t>(colon - at)) != 0 ||
        std::strlen(point) != static_cast<size_t>(colon - at))
        return;
    const char* suffix = colon + 1;
    const size_t length = std::strlen(path), wanted = std::strlen(suffix);
    if (length < wanted || std::strcmp(path + length - wanted, suffix) != 0) return;
    const char* number = std::getenv("TESS_TEST_SIGNAL");
    const int signal = number ? std::atoi(number) : SIGTERM;
    if (!std::getenv("TESS_TEST_SIGNAL_PROCESS")) {
        raise(signal);
        return;
    }
    kill(getpid(), signal);
    const timespec fifth{0, 200000000};
    nanosleep(&fifth, nullptr);
}

#include "temp_registry.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace tess {
namespace {

constexpr int kSlots = 64;
constexpr size_t kPathBytes = 4096;

// A slot's path is written before the slot is marked used, and the mark is
// cleared before the slot is reused, so a handler never reads a half-written
// path it would act on.
char gPaths[kSlots][kPathBytes];
std::atomic<int> gUsed[kSlots];
const char* gProgram = "";

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the marks");

void writeAll(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t wrote = ::write(STDERR_FILENO, text, left);
        if (wrote <= 0) return;
        text += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

// 0: no publication; N > 0: N publications under way (of several threads;
// a stop signal waits in gPending); -1: a handler is ending the process.
std::atomic<int> gState{0};
std::atomic<int> gPending{0};

[[noreturn]] void stopNow(int signal) {
    char number[4] = {char('0' + signal / 10 % 10), char('0' + signal % 10), '\0', '\0'};
    if (gProgram) {
        writeAll(gProgram);
        writeAll(": stopped by signal ");
        writeAll(signal >= 10 ? number : number + 1);
        writeAll("; temporary files removed\n");
    }
    removeTemporaries();
    ::_exit(128 + signal);
}

// Whichever thread the signal reaches, it ends the process only outside a
// publication; inside one it leaves the signal for endPublication.
extern "C" void onStopSignal(int signal) {
    int idle = 0;
    if (gState.compare_exchange_strong(idle, -1)) stopNow(signal);
    gPending.store(signal);
    // The publications may have ended between the two looks.
    idle = 0;
    if (gState.compare_exchange_strong(idle, -1)) {
        const int waiting = gPending.exchange(0);
        stopNow(waiting != 0 ? waiting : signal);
    }
}

}  // namespace

int registerTemporary(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= kPathBytes) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = 0;
        // 2: claimed, being written; 1: a path the handler may remove.
        if (!gUsed[slot].compare_exchange_strong(expected, 2)) continue;
        std::memcpy(gPaths[slot], path, length + 1);
        gUsed[slot].store(1);
        return slot;
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) gUsed[slot].store(0);
}

void removeTemporaries() {
    for (int slot = 0; slot < kSlots; ++slot)
        if (gUsed[slot].load() == 1) ::unlink(gPaths[slot]);
}

void beginPublication() {
    int now = gState.load();
    for (;;) {
        if (now < 0) {
            // A handler is ending the process; it exits before this returns.
            ::pause();
            now = gState.load();
            continue;
        }
        if (gState.compare_exchange_weak(now, now + 1)) return;
    }
}

void endPublication() {
    if (gState.fetch_sub(1) != 1) return;  // others still under way
    if (const int signal = gPending.exchange(0); signal != 0) {
        int idle = 0;
        if (gState.compare_exchange_strong(idle, -1)) stopNow(signal);
    }
}

void removeTemporariesOnSignals(const char* program) {
    gProgram = program;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tess

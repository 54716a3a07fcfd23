/*
 * Lets the ranks settle on one failure: each adds its key to a scan passed along in rank order,
 * and the last scan tells them all whether to throw, so every rank must make the call.
 */
#include "round_collective.h"

namespace tess {

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void agreeOnFailure(RoundCollective& c, int64_t key, const std::exception_ptr& error) {
    RoundScan scan;
    c.scanIn(scan);
    if (key >= 0) scan.fail(key, c.rank());
    const RoundScan last = c.scanOut(scan);
    // Keys -1, 40 and 12 on ranks 0 to 2 end as key 12, rank 2.
    if (last.failKey < 0) return;
    const std::string message =
        c.broadcastText(last.failRank == c.rank() && error ? messageOf(error) : "", last.failRank);
    if (last.failRank == c.rank() && error) std::rethrow_exception(error);
    throw RankFailure(message);
}

void agreeOnFailure(RoundCollective& c, int64_t key, const std::string& message) {
    agreeOnFailure(c, key, key >= 0 ? std::make_exception_ptr(RankFailure(message)) : nullptr);
}

}  // namespace tess

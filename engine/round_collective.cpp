#include "round_collective.h"

namespace tess {

void agreeOnFailure(RoundCollective& c, int64_t key, const std::string& message) {
    RoundScan scan;
    c.scanIn(scan);
    if (key >= 0) scan.fail(key, c.rank());
    const RoundScan last = c.scanOut(scan);
    if (last.failKey >= 0) throw RankFailure(c.broadcastText(message, last.failRank));
}

}  // namespace tess

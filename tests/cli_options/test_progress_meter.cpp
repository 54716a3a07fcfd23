// tessbatch --progress: the progress line on a terminal and in a log, on a
// clock of the test's own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "progress_meter.h"

namespace tess::test {
namespace {

// The meter over one factorisation: iterations (k, trace) at the given
// times, then the end at endTime.
struct Tick {
    double time;
    int32_t k;
    float trace;
};
std::string meterText(bool terminal, const std::vector<Tick>& ticks, double endTime, int32_t rank,
                      float trace) {
    std::ostringstream out;
    double now = 0.0;
    ProgressMeter meter(out, terminal, [&] { return now; });
    meter.stageBegin(PipelineStage::FillCache, "");
    meter.stageEnd(PipelineStage::FillCache);
    meter.stageBegin(PipelineStage::Factor, "computing ICD...");
    for (const Tick& t : ticks) {
        now = t.time;
        meter.iteration(t.k, 4, t.trace);
    }
    now = endTime;
    meter.finished(rank, trace);
    meter.stageEnd(PipelineStage::Factor);
    return out.str();
}

TEST(ProgressMeter, LineText) {
    EXPECT_EQ(ProgressMeter::line(0, 50, 3000.0f, 0.0, false),
              "columns 0 / 50 | residual trace 3000 | - it/s | - left");
    EXPECT_EQ(ProgressMeter::line(10, 50, 1234.5f, 4.0, false),
              "columns 10 / 50 | residual trace 1234.5 | 2.5 it/s | 0:00:16 left");
    EXPECT_EQ(ProgressMeter::line(1, 7201, 2.0f, 1.0, false),
              "columns 1 / 7201 | residual trace 2 | 1.0 it/s | 2:00:00 left");
    EXPECT_EQ(ProgressMeter::line(50, 50, 0.25f, 10.0, true),
              "columns 50 / 50 | residual trace 0.25 | 5.0 it/s | done");
}

// On a terminal: the first iteration at once, then at most every 0.2 s,
// each drawn over the last (spaces over a longer one), the end state, and a
// line end when the factorisation ends.
TEST(ProgressMeter, TerminalLineUpdatesInPlace) {
    const std::string text =
        meterText(true, {{0.0, 0, 4.0f}, {0.1, 1, 3.0f}, {1.0, 2, 2.0f}}, 2.0, 3, 0.5f);
    const std::string first = ProgressMeter::line(0, 4, 4.0f, 0.0, false);
    const std::string second = ProgressMeter::line(2, 4, 2.0f, 1.0, false);
    const std::string last = ProgressMeter::line(3, 4, 0.5f, 2.0, true);
    const std::string pad(second.size() > last.size() ? second.size() - last.size() : 0, ' ');
    EXPECT_EQ(text, "\r" + first + "\r" + second + "\r" + last + pad + "\n");
}

// Elsewhere: one line every 5 s, nothing at the end.
TEST(ProgressMeter, LogGetsALineEveryFiveSeconds) {
    const std::string text = meterText(
        false, {{1.0, 0, 4.0f}, {2.0, 1, 3.0f}, {6.0, 2, 2.0f}, {7.0, 3, 1.0f}}, 12.0, 4, 0.0f);
    EXPECT_EQ(text, ProgressMeter::line(2, 4, 2.0f, 6.0, false) + "\n");
}

}  // namespace
}  // namespace tess::test

/*
 * Shows how far the factorisation is, as one line rewritten in place on a terminal or as separate
 * lines in a log. stageBegin starts the clock, iteration drops reports that come too soon after
 * the last one shown, and line builds the text that show writes. A shownWidth_ above 0 means that
 * a terminal line is still open, which closeLine ends.
 */
#include "progress_meter.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace tess {
namespace {

constexpr double kTerminalInterval = 0.2;
constexpr double kLogInterval = 5.0;

// Rounds to whole seconds first, so 59.6 gives 0:01:00; 3725 gives 1:02:05.
std::string clockTime(double seconds) {
    const long long s = std::llround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace

ProgressMeter::ProgressMeter(std::ostream& out, bool terminal, Clock now)
    : out_(out), terminal_(terminal), now_(std::move(now)) {}

double ProgressMeter::steadySeconds() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

std::string ProgressMeter::line(int32_t k, int32_t maxRank, float trace, double seconds,
                                bool done) {
    char text[160];
    std::snprintf(text, sizeof text, "columns %d / %d | residual trace %g | ", k, maxRank,
                  static_cast<double>(trace));
    std::string out = text;
    // Without a column or elapsed time there is no rate to divide by. Otherwise 20 of 50 columns
    // in 10 s give 2.0 it/s and 30 / 2 = 15 s left.
    if (k == 0 || !(seconds > 0.0)) return out + "- it/s | " + (done ? "done" : "- left");
    const double rate = k / seconds;
    std::snprintf(text, sizeof text, "%.1f it/s | ", rate);
    out += text;
    return out + (done ? "done" : clockTime((maxRank - k) / rate) + " left");
}

void ProgressMeter::show(const std::string& text) {
    if (!terminal_) {
        out_ << text << std::endl;
        return;
    }
    // Spaces over what is left of a longer line before.
    const size_t pad = shownWidth_ > text.size() ? shownWidth_ - text.size() : 0;
    out_ << '\r' << text << std::string(pad, ' ') << std::flush;
    shownWidth_ = text.size();
}

void ProgressMeter::closeLine() {
    if (shownWidth_ > 0) out_ << std::endl;
    shownWidth_ = 0;
}

void ProgressMeter::stageBegin(PipelineStage stage, const std::string&) {
    if (stage != PipelineStage::Factor) return;
    start_ = now_();
    lastShown_ = start_;
}

void ProgressMeter::stageEnd(PipelineStage stage) {
    if (stage == PipelineStage::Factor) closeLine();
}

// Ends the open line so that an error message starts on a line of its own.
void ProgressMeter::stageFailed(PipelineStage stage) {
    if (stage == PipelineStage::Factor) closeLine();
}

void ProgressMeter::iteration(int32_t k, int32_t maxRank, float trace) {
    maxRank_ = maxRank;
    const double t = now_();
    // A terminal shows the first report at once; a log waits kLogInterval from the start of the
    // stage.
    const bool first = terminal_ && shownWidth_ == 0;
    if (!first && t - lastShown_ < (terminal_ ? kTerminalInterval : kLogInterval)) return;
    lastShown_ = t;
    show(line(k, maxRank, trace, t - start_, false));
}

void ProgressMeter::finished(int32_t rank, float trace) {
    if (terminal_) show(line(rank, maxRank_, trace, now_() - start_, true));
}

}  // namespace tess

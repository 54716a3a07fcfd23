#include "run_report.h"

#include <cmath>
#include <cstdio>

#include "atomic_file.h"
#include "file_digest.h"

namespace tess {
namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value, const char* format) {
    if (!std::isfinite(value)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string single(float value) {
    return jsonNumber(static_cast<double>(value), "%.9g");
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "key": value, the separator before all but the first.
class JsonObject {
  public:
    explicit JsonObject(std::string indent) : indent_(std::move(indent)) {}
    JsonObject& add(const char* key, const std::string& value) {
        text_ += (text_.empty() ? "{\n" : ",\n") + indent_ + "  " + jsonString(key) + ": " + value;
        return *this;
    }
    std::string close() const { return (text_.empty() ? "{" : text_ + "\n" + indent_) + "}"; }

  private:
    std::string indent_;
    std::string text_;
};

}  // namespace

std::string reportJson(const ReportSettings& s, const DescriptorFactor& f,
                       const RunRecorder& recorder, const std::vector<std::string>& resultFiles,
                       int64_t peakBytes) {
    JsonObject settings("  ");
    settings.add("folder", jsonString(s.folder))
        .add("files", std::to_string(s.files))
        .add("rank", std::to_string(s.rank))
        .add("budget_gigabytes", s.budget)
        .add("gamma", single(f.gamma))
        .add("gamma_auto", s.autoGamma ? "true" : "false")
        .add("tolerance", single(s.tolerance))
        .add("threads", std::to_string(s.threads))
        .add("output", jsonString(s.output))
        .add("format", jsonString(s.format));

    std::string traces = "[";
    for (size_t r = 0; r < recorder.traces().size(); ++r)
        traces += (r ? ", " : "") + single(recorder.traces()[r]);
    traces += "]";

    JsonObject stages("  ");
    for (const auto& [name, seconds] : recorder.steps())
        stages.add(name.c_str(), jsonNumber(seconds, "%.6f"));

    std::string results = "[";
    for (size_t i = 0; i < resultFiles.size(); ++i) {
        const FileDigest digest = fileDigest(resultFiles[i]);
        JsonObject file("    ");
        file.add("name", jsonString(baseName(resultFiles[i])))
            .add("path", jsonString(resultFiles[i]))
            .add("bytes", std::to_string(digest.bytes))
            .add("sha256", jsonString(digest.sha256));
        results += std::string(i ? ", " : "\n    ") + file.close();
    }
    results += resultFiles.empty() ? "]" : "\n  ]";

    const double ratio = f.n > 0 ? static_cast<double>(f.trace) / f.n : 0.0;
    JsonObject report("");
    report.add("settings", settings.close())
        .add("n", std::to_string(f.n))
        .add("M", std::to_string(f.M))
        .add("K", std::to_string(f.K))
        .add("reached_rank", std::to_string(f.rank))
        .add("residual_trace", traces)
        .add("residual_ratio", jsonNumber(ratio, "%.9g"))
        .add("stage_seconds", stages.close())
        .add("peak_rss_bytes", std::to_string(peakBytes));
    if (s.ranks > 1)
        report.add("ranks", std::to_string(s.ranks))
            .add("peak_rss_bytes_all_ranks", std::to_string(s.peakBytesSum));
    report.add("results", results);
    return report.close() + "\n";
}

void writeReport(const std::string& path, const std::string& json) {
    AtomicFile file(path);
    file.write(json);
    file.commit();
}

}  // namespace tess

#include "run_report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "file_digest.h"

namespace tess {
namespace {

// Keys in the order they are added.
using Json = nlohmann::ordered_json;

// The length of the valid UTF-8 sequence at s[i] (shortest form, no
// surrogates, at most U+10FFFF), 0 when there is none.
size_t utf8Sequence(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

// The marker that the library writes as \u0001: followed by four hex
// digits, it stands for the escape \u<digits> (resolved by escapedText).
constexpr char kMarker = '\x01';

// text as valid UTF-8 for the library: each byte that is not part of a
// valid UTF-8 sequence becomes the marker and DCXX (XX its value), so that
// the report holds \udcXX, the escape of Python's surrogateescape; a byte
// 0x01 of the text becomes the marker and 0001, so that the marker is never
// ambiguous.
std::string markedText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8Sequence(text, i);
        if (length == 0 || text[i] == kMarker) {
            char escape[6];
            std::snprintf(escape, sizeof escape, "%04X",
                          text[i] == kMarker ? 1u : 0xDC00u + static_cast<unsigned char>(text[i]));
            out += kMarker;
            out += escape;
            i += 1;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// The library's text with each marker escape (\u0001 and four digits)
// turned into the escape of those digits. Escapes are read whole, so a
// backslash of the text (written \\) never starts one.
std::string escapedText(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (size_t i = 0; i < dumped.size(); ++i) {
        if (dumped[i] != '\\') {
            out += dumped[i];
            continue;
        }
        const size_t length = dumped[i + 1] == 'u' ? 6 : 2;
        if (dumped.compare(i, 6, "\\u0001") == 0) {
            out += "\\u";
            out.append(dumped, i + 6, 4);
            i += 9;
        } else {
            out.append(dumped, i, length);
            i += length - 1;
        }
    }
    return out;
}

// A name or path: the library's string of markedText(text).
Json textValue(const std::string& text) {
    return Json(markedText(text));
}

// value written with format (printf), read back as a JSON number: an
// integer when it is whole and small enough to be exact, null when not
// finite. So the report shows the digits of the format ("0.5", "150",
// "1.23456791e-05") and reads back as the value it stands for.
Json number(double value, const char* format) {
    if (!std::isfinite(value)) return nullptr;
    char text[40];
    std::snprintf(text, sizeof text, format, value);
    const double shown = std::strtod(text, nullptr);
    if (shown == std::trunc(shown) && std::fabs(shown) < 9007199254740992.0)
        return static_cast<int64_t>(shown);
    return shown;
}

Json single(float value) {
    return number(static_cast<double>(value), "%.9g");
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string reportJson(const ReportSettings& s, const DescriptorFactor& f,
                       const RunRecorder& recorder, const std::vector<std::string>& resultFiles,
                       int64_t peakBytes) {
    Json settings = Json::object();
    settings["folder"] = textValue(s.folder);
    settings["files"] = s.files;
    settings["rank"] = s.rank;
    settings["budget_gigabytes"] = number(std::strtod(s.budget.c_str(), nullptr), "%.17g");
    settings["gamma"] = single(f.gamma);
    settings["gamma_auto"] = s.autoGamma;
    settings["tolerance"] = single(s.tolerance);
    settings["threads"] = s.threads;
    settings["simd_path"] = s.simdPath;
    settings["output"] = textValue(s.output);
    settings["format"] = textValue(s.format);
    if (s.lookahead > 0) settings["lookahead"] = s.lookahead;

    Json traces = Json::array();
    for (const float trace : recorder.traces()) traces.push_back(single(trace));

    Json stages = Json::object();
    for (const auto& [name, seconds] : recorder.steps())
        stages[markedText(name)] = number(seconds, "%.6f");

    Json results = Json::array();
    for (const std::string& path : resultFiles) {
        const FileDigest digest = fileDigest(path);
        Json file = Json::object();
        file["name"] = textValue(baseName(path));
        file["path"] = textValue(path);
        file["bytes"] = digest.bytes;
        file["sha256"] = digest.sha256;
        results.push_back(std::move(file));
    }

    const double ratio = f.n > 0 ? static_cast<double>(f.trace) / f.n : 0.0;
    Json report = Json::object();
    report["settings"] = std::move(settings);
    report["n"] = f.n;
    report["M"] = f.M;
    report["K"] = f.K;
    report["reached_rank"] = f.rank;
    if (s.lookahead > 0 || s.passes) report["passes"] = f.passes;
    report["residual_trace"] = std::move(traces);
    report["residual_ratio"] = number(ratio, "%.9g");
    report["stage_seconds"] = std::move(stages);
    report["peak_rss_bytes"] = peakBytes;
    if (s.ranks > 1) {
        report["ranks"] = s.ranks;
        report["peak_rss_bytes_all_ranks"] = s.peakBytesSum;
    }
    report["results"] = std::move(results);
    return escapedText(report.dump(2)) + "\n";
}

void writeReport(const std::string& path, const std::string& json) {
    AtomicFile file(path);
    file.write(json);
    file.commit();
}

}  // namespace tess

// Fuzz target for the descriptor text format: arbitrary bytes go to
// formatLine, checked value by value against formatted extraction
// (istream >> double), and to the line counting and feature-size rule,
// checked against plain byte counts. Any disagreement aborts.
//
// Input layout: byte 0 chooses the number of values to read (0 to 31); the
// rest is the line text for formatLine and the file text for the counting.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

#include "descriptor_files.h"
#include "format_line.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The reference: count extractions from a classic-locale string stream. A
// line is accepted when every extraction succeeds and each number ends at
// white space or at the line's end (text glued to a number is refused).
bool referenceParse(std::string_view line, int32_t count, double* point) {
    std::istringstream in{std::string(line)};
    in.imbue(std::locale::classic());
    for (int32_t i = 0; i < count; ++i) {
        if (!(in >> point[i])) return false;
        const int next = in.peek();
        if (next != std::char_traits<char>::eof() && !isSpace(static_cast<char>(next)))
            return false;
        in.clear();  // peek at the end sets eofbit only
    }
    return true;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_store: %s\n", what);
        std::abort();
    }
}

void checkFormatLine(std::string_view line, int32_t count) {
    double got[32];
    double expected[32];
    bool accepted = true;
    try {
        tess::formatLine(got, count, line);
    } catch (const tess::LineFormatError& e) {
        accepted = false;
        check(std::strlen(e.what()) > 0, "empty error message");
    }
    const bool referenceAccepted = referenceParse(line, count, expected);
    check(accepted == referenceAccepted, accepted ? "formatLine accepted a line formatted "
                                                    "extraction refuses"
                                                  : "formatLine refused a line formatted "
                                                    "extraction accepts");
    if (accepted) {
        check(std::memcmp(got, expected, sizeof(double) * count) == 0,
              "formatLine and formatted extraction give different values");
    }
}

void checkCounting(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string buffer;
    int32_t featureSize = -1;
    const int32_t count = tess::countStreamLines(in, buffer, &featureSize);

    int32_t newlines = 0;
    for (char c : text) newlines += c == '\n';
    const int32_t expectedCount = newlines + (!text.empty() && text.back() != '\n' ? 1 : 0);
    check(count == expectedCount, "line count differs from the newline count");

    const std::string_view first = text.substr(0, text.find('\n'));
    int32_t expectedSize = 1;
    for (std::size_t k = 1; k < first.size(); ++k) {
        expectedSize += first[k] == ' ' && first[k - 1] != ' ';
    }
    check(featureSize == expectedSize, "feature size differs from the space-run count");
    check(tess::featureSizeOf(first) == expectedSize, "featureSizeOf differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t count = data[0] % 32;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    checkFormatLine(text, count);
    checkCounting(text);
    return 0;
}

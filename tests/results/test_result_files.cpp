// The result text format and the replace-when-complete write.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "atomic_file.h"
#include "result_files.h"
#include "temp_dir.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

std::string printfG(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string general(double v) {
    std::string out;
    appendGeneral(out, v);
    return out;
}

TEST(ResultFormat, GeneralNotationIsPrintfG) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  100000.0,
                                  999999.0,
                                  999999.5,
                                  1e6,
                                  1234567.0,
                                  0.0001,
                                  0.00012345,
                                  9.99995e-5,
                                  0.000099999,
                                  1e-5,
                                  123456.5,
                                  1e100,
                                  1e-300,
                                  4.9e-324,
                                  2.2250738585072014e-308,
                                  1.4013e-45,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(1);
    for (int i = 0; i < 200000; ++i) {
        uint64_t u = rng();
        double v;
        std::memcpy(&v, &u, sizeof v);
        values.push_back(v);  // any bit pattern: subnormals and NaNs included
        values.push_back(std::ldexp(static_cast<double>(u >> 11), static_cast<int>(u % 80) - 90));
    }
    // Values at the rounding edges of 6 digits and of the fixed/scientific switch.
    for (int e = -8; e <= 8; ++e)
        for (const double m : {1.0, 9.999995, 9.9999949999, 9.99999500001, 1.000005, 5.5})
            values.push_back(m * std::pow(10.0, e));
    // Either side of each power of 10 the formatter meets, where its guess
    // of the decimal exponent changes.
    for (int e = -46; e <= 56; ++e) {
        const double p = std::stod("1e" + std::to_string(e));
        for (const double v : {std::nextafter(p, 0.0), p, std::nextafter(p, 1e300),
                               std::nextafter(std::nextafter(p, 0.0), 0.0)})
            values.push_back(v);
    }
    for (const double v : values) ASSERT_EQ(general(v), printfG(v)) << std::hexfloat << v;
}

// The digits are rounded from one product or quotient by an exact power of
// 10 when that decides them, else by the library: values at the borders of
// that range, at exact decimal ties of the 7th digit (rounded to even), just
// beside ties, beside every power of 10 and at the switch between the fixed
// and the scientific form.
TEST(ResultFormat, GeneralNotationAtRoundingEdges) {
    std::vector<double> values;
    for (int e = -330; e <= 310; ++e) {
        const double p = std::pow(10.0, e);
        for (const double v :
             {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), 9.999995 * p,
              std::nextafter(9.999995 * p, 0.0), std::nextafter(9.999995 * p, 1e300),
              9.9999949999999 * p, 1.000005 * p, 4.5 * p, 0.999999 * p})
            values.push_back(v);
    }
    // Exact ties: integers and binary fractions with 7 significant digits
    // ending in 5.
    for (const double v :
         {1234565.0, 1234575.0, 1000005.0, 9999995.0, 9999985.0, 2000005.0, 123456.5, 123457.5,
          999999.5, 999998.5, 12345.25, 1.0000005e7, 0.0001234565, 1.2345650000000001,
          3.0517578125e-05, 1.52587890625e-05, 7.62939453125e-06, 8.388608e6 + 0.5})
        for (const double scale : {1.0, 2.0, 1024.0, 1.0 / 1024.0, 0x1p40, 0x1p-40})
            values.push_back(v * scale);
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int> digits(100000, 999999);
    for (int i = 0; i < 200000; ++i) {  // halfway between two 6-digit values
        const double half =
            (digits(rng) + 0.5) * std::pow(10.0, static_cast<int>(rng() % 100) - 48);
        values.push_back(half);
        values.push_back(std::nextafter(half, 0.0));
        values.push_back(std::nextafter(half, 1e300));
    }
    for (const double v : values) {
        ASSERT_EQ(general(v), printfG(v)) << std::hexfloat << v;
        ASSERT_EQ(general(-v), printfG(-v)) << std::hexfloat << -v;
    }
}

// The text of a run of values as writeGeneralValues (what the writer
// queues) and as printf, each followed by a space.
std::string generalRun(const std::vector<double>& values) {
    std::vector<char> text(values.size() * 32 + 32);
    return std::string(text.data(), writeGeneralValues(text.data(), values.data(), values.size()));
}

std::string printfRun(const std::vector<double>& values) {
    std::string text;
    for (const double v : values) text += printfG(v) + " ";
    return text;
}

// The borders of the formatter's own making: the first and last mantissa of
// every binary exponent (where its guess of the decimal exponent is made),
// subnormals among them; every six-digit mantissa in the fixed forms with
// and without leading zeros and in the scientific form (every digit text
// and every count of trailing zeros); the switch between the forms.
TEST(ResultFormat, GeneralNotationAtTheFormattersBorders) {
    std::vector<double> values;
    for (int e = -1074; e <= 1023; ++e) {
        const double first = std::ldexp(1.0, e);
        for (const double v : {first, std::nextafter(first, 1e300), std::nextafter(2 * first, 0.0),
                               std::nextafter(std::nextafter(2 * first, 0.0), 0.0)})
            if (std::isfinite(v)) values.push_back(v);
    }
    for (const double edge : {1e-5, 1e-4, 1e5, 1e6, 9.999995e-5, 9.999995e-6, 999999.5, 99999.95})
        for (int step = -3; step <= 3; ++step) {
            double v = edge;
            for (int i = 0; i < std::abs(step); ++i) v = std::nextafter(v, step < 0 ? 0.0 : 1e300);
            values.push_back(v);
        }
    for (const double v : values) {
        ASSERT_EQ(general(v), printfG(v)) << std::hexfloat << v;
        ASSERT_EQ(general(-v), printfG(-v)) << std::hexfloat << -v;
    }
    for (int n = 100000; n <= 999999; ++n)
        for (const double scale : {1e-6, 1e-1, 1e-10})  // X = -1, 4, -5
            values.push_back(n * scale);
    for (const double v : values) ASSERT_EQ(general(v), printfG(v)) << std::hexfloat << v;
    EXPECT_EQ(generalRun(values), printfRun(values));
}

// A run is rounded before it is written, zeros and the values left to the
// library taken apart: every mix of them, at every place in runs of every
// length, against printf.
TEST(ResultFormat, RunsOfValuesOfEveryKind) {
    const std::vector<double> kinds = {0.0,
                                       -0.0,
                                       0.25,
                                       -3.5e-7,
                                       0.000123456789,
                                       1234565.0,  // an exact tie: the library's
                                       5e-324,
                                       -2.5e-310,
                                       1e-305,
                                       1e300,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 rng(21);
    for (int trial = 0; trial < 20000; ++trial) {
        std::vector<double> values(rng() % 50);
        // Mostly zeros in some runs, few in others.
        const uint64_t zeros = rng() % 4;
        for (double& v : values) {
            const uint64_t pick = rng() % (kinds.size() + 3 * zeros);
            v = pick < kinds.size() ? kinds[pick] : 0.0;
            if (rng() % 3 == 0) v = std::ldexp(static_cast<double>(rng() >> 11), -60);
        }
        ASSERT_EQ(generalRun(values), printfRun(values)) << trial;
    }
}

TEST(ResultFormat, DecimalIntegers) {
    std::vector<int64_t> values = {
        std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
        std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    for (int64_t v = -100000; v <= 1100000; ++v) values.push_back(v);
    for (int e = 0; e <= 18; ++e) {
        const int64_t p = static_cast<int64_t>(std::pow(10.0, e));
        for (const int64_t d : {-1, 0, 1}) {
            values.push_back(p + d);
            values.push_back(-(p + d));
            if (e <= 10) values.push_back(99999999 * (p + d));
        }
    }
    std::mt19937_64 rng(4);
    for (int i = 0; i < 200000; ++i) {
        values.push_back(static_cast<int64_t>(rng()));
        values.push_back(static_cast<int64_t>(rng() >> (rng() % 64)));
    }
    for (const int64_t v : values) {
        std::string text;
        appendDecimal(text, v);
        ASSERT_EQ(text, std::to_string(v));
    }
}

TEST(ResultFiles, TextFormat) {
    TempDir dir;
    const auto path = (dir.path() / "out").string();
    writeResultFile(path, std::vector<int32_t>{1, -2, 30, 2147483647});
    EXPECT_EQ(readFile(path), "1 -2 30 2147483647 ");
    writeResultFile(path, std::vector<double>{0.0, -0.0, 1.5, 1e-300, 0.1234567});
    EXPECT_EQ(readFile(path), "0 -0 1.5 1e-300 0.123457 ");
    writeResultFile(path, std::vector<double>{});
    EXPECT_EQ(readFile(path), "");
    EXPECT_TRUE(std::filesystem::exists(path));
    AtomicFile rank(path);  // the rank file: one integer, nothing after it
    std::string text;
    appendDecimal(text, 12);
    rank.write(text);
    rank.commit();
    EXPECT_EQ(readFile(path), "12");
}

TEST(ResultFiles, LargeFileWrittenWhole) {
    TempDir dir;
    const auto path = (dir.path() / "big").string();
    std::vector<double> values(300000);
    std::string want;
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<double>(i) / 7.0;
        want += printfG(values[i]) + " ";
    }
    writeResultFile(path, values);
    EXPECT_EQ(readFile(path), want);
}

void expectWriteError(const std::string& path, const std::string& reason,
                      const std::vector<int32_t>& values) {
    try {
        writeResultFile(path, values);
        ADD_FAILURE() << "no error writing " << path;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write result file '" + path + "': " + reason);
    }
}

TEST(ResultFiles, FailuresNameTheFileAndKeepTheEarlierResult) {
    TempDir dir;
    expectWriteError((dir.path() / "missing" / "P").string(), "No such file or directory", {1});

    std::filesystem::create_directory(dir.path() / "G");
    expectWriteError((dir.path() / "G").string(), "Is a directory", {1, 2});
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"G"}));  // no temporary file left

    // A write that fails half way (here: over the file size limit) leaves the
    // earlier result as it was.
    const auto earlier = (dir.path() / "P").string();
    writeResultFile(earlier, std::vector<int32_t>{7, 8});
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    expectWriteError(earlier, "File too large", std::vector<int32_t>(100000, 123456));
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(readFile(earlier), "7 8 ");
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"G", "P"}));  // no temporary file left
}

// The text formatted on several threads in chunks: the bytes of one thread,
// after a small queued part and across chunk ends, values of every kind,
// in one piece or in spans.
TEST(ResultFiles, EveryThreadCountWritesTheBytesOfOne) {
    std::mt19937_64 random(9);
    std::vector<double> values(200003);
    for (size_t i = 0; i < values.size(); ++i) {
        const double magnitude = std::ldexp(1.0, static_cast<int>(random() % 2100) - 1074);
        values[i] = (random() % 2 ? -1.0 : 1.0) * magnitude * (1.0 + (random() % 1000) / 999.0);
    }
    values[5] = 0.0;
    values[16384] = -0.0;
    values[16385] = std::numeric_limits<double>::infinity();
    values[70000] = std::numeric_limits<double>::quiet_NaN();
    values[70001] = 5e-324;
    std::vector<int32_t> integers(100001);
    for (size_t i = 0; i < integers.size(); ++i)
        integers[i] = static_cast<int32_t>(random()) >> (random() % 31);

    // The same values in spans of every length (none, one, across a chunk
    // end, many short ones like a factor's columns), shared out as one.
    std::vector<ValueSpan<double>> spans;
    for (size_t at = 3, k = 0; at < values.size(); ++k) {
        const size_t lengths[] = {0, 1, 16383, 0, 16385, 7, 2500, 0, 31};
        const size_t length = std::min(values.size() - at, lengths[k % 9]);
        spans.push_back({values.data() + at, length});
        at += length;
    }
    spans.push_back({values.data() + values.size(), 0});

    TempDir dir;
    auto write = [&](const std::string& name, bool inSpans) {
        const auto path = (dir.path() / name).string();
        AtomicFile file(path);
        ResultText text(file);
        text.appendValues(values.data(), 3);  // queued before the threads start
        if (inSpans)
            text.appendValues(spans);
        else
            text.appendValues(values.data() + 3, values.size() - 3);
        text.appendValues(integers.data(), integers.size());
        text.flush();
        file.commit();
        return readFile(path);
    };
    std::string want;
    for (const double v : values) want += printfG(v) + " ";
    for (const int32_t v : integers) want += std::to_string(v) + " ";
    for (const int threads : threadCountsUnderTest()) {
        const ThreadScope scope(threads);
        EXPECT_EQ(write("G" + std::to_string(threads), false), want) << threads << " threads";
        EXPECT_EQ(write("S" + std::to_string(threads), true), want) << threads << " threads, spans";
    }
}

// A write that fails while the threads format: the error of the write, the
// earlier file kept, on every thread count.
TEST(ResultFiles, AFailedWriteOnThreadsKeepsTheEarlierResult) {
    TempDir dir;
    const auto earlier = (dir.path() / "P").string();
    writeResultFile(earlier, std::vector<int32_t>{7, 8});
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    for (const int threads : threadCountsUnderTest()) {
        const ThreadScope scope(threads);
        rlimit small = old;
        small.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        expectWriteError(earlier, "File too large", std::vector<int32_t>(300000, 123456));
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(readFile(earlier), "7 8 ");
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"P"}));
    }
}

TEST(ResultFiles, ReplacesAnEarlierLongerFile) {
    TempDir dir;
    const auto path = (dir.path() / "P").string();
    writeResultFile(path, std::vector<int32_t>(1000, 5));
    writeResultFile(path, std::vector<int32_t>{3});
    EXPECT_EQ(readFile(path), "3 ");
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"P"}));  // no temporary file left
}

}  // namespace
}  // namespace tess::test

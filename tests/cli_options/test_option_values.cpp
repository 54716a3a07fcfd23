// tessbatch's option values and command line, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "command_line.h"
#include "memory_size.h"
#include "option_values.h"

namespace tess::test {
namespace {

// One row of the table below. The gigabytes are kept as text because they are compared digit for
// digit: 123456789.123456789123 has 21 digits, more than a double can hold.
struct Size {
    const char* text;
    const char* gigabytes;
    double bytes;
};

// The exact decimal in gigabytes and the nearest double in bytes.
TEST(MemorySize, AcceptedSizes) {
    // A number without a suffix counts gigabytes; K, M and G, in either case, are powers of 1000,
    // so 64K is 64000 bytes or 0.000064 gigabytes. The expected text has no needless zeros:
    // 014.000 becomes 14, while .25 gains its leading zero.
    const Size sizes[] = {
        {"14", "14", 14e9},
        {"14G", "14", 14e9},
        {"14000M", "14", 14e9},
        {"14000000k", "14", 14e9},
        {"014.000", "14", 14e9},
        {"1.5", "1.5", 1.5e9},
        {"1.50g", "1.5", 1.5e9},
        {"0.1", "0.1", 1e8},  // 0.1 x 1e9 in doubles would be 100000000.00000001
        {".25", "0.25", 2.5e8},
        {"5.", "5", 5e9},
        {"500M", "0.5", 5e8},
        {"64K", "0.000064", 64000.0},
        {"6.15K", "0.00000615", 6150.0},
        {"0.5k", "0.0000005", 500.0},
        {"0", "0", 0.0},
        {"0.000M", "0", 0.0},
        {"2147483647", "2147483647", 2147483647e9},
        {"2147483648", "2147483648", 2147483648e9},
        {"3000000M", "3000", 3e12},
        {"3000000000000M", "3000000000", 3e18},
        {"123456789.123456789123", "123456789.123456789123", 123456789123456789.123},
    };
    for (const Size& s : sizes) {
        const MemoryBudget b = parseMemorySize(s.text);
        EXPECT_EQ(b.gigabytes, s.gigabytes) << s.text;
        // Exact equality with no tolerance, so a result one rounding step off fails.
        EXPECT_EQ(b.bytes, s.bytes) << s.text;
    }
    // Ties the default budget to what parsing 14 gives, so neither can change without the other.
    const MemoryBudget defaults;
    const MemoryBudget fourteen = parseMemorySize("14");
    EXPECT_EQ(defaults.gigabytes, fourteen.gigabytes);
    EXPECT_EQ(defaults.bytes, fourteen.bytes);
}

// A size needs a digit, at most one point and at most one suffix letter, with no sign, space or
// exponent. The two long inputs are well formed but out of a double's range: 1e400 overflows, and
// 1e-401 would vanish to zero although it is not zero.
TEST(MemorySize, RefusedSizes) {
    for (const std::string& text : std::vector<std::string>{
             "", ".", "K", "G", "-1", "+1", " 1", "1 ", "1.2.3", "1e9", "12X", "12KB", "1,5", "nan",
             "inf", "0x10", "1KK", "1" + std::string(400, '0'), "0." + std::string(400, '0') + "1"})
        EXPECT_THROW(parseMemorySize(text), std::invalid_argument) << "'" << text << "'";
}

// The second argument is the smallest value accepted, so 0 passes with a minimum of 0 and throws
// with 1. Leading zeros stay decimal, and 2147483648, one past the 32-bit maximum, throws instead
// of wrapping.
TEST(OptionValues, Integers) {
    EXPECT_EQ(parseInteger("0", 0), 0);
    EXPECT_EQ(parseInteger("1", 1), 1);
    EXPECT_EQ(parseInteger("007", 1), 7);
    EXPECT_EQ(parseInteger("2147483647", 0), 2147483647);
    for (const char* text :
         {"", "-1", "+1", " 1", "1 ", "2147483648", "99999999999", "1.0", "1e3", "0x10"})
        EXPECT_THROW(parseInteger(text, 0), std::invalid_argument) << "'" << text << "'";
    EXPECT_THROW(parseInteger("0", 1), std::invalid_argument);
}

// Builds a float from its bit pattern, so an expected value can be named exactly: 0x3F800001 is
// the next float above 1. Copying the bytes avoids the undefined behaviour of reading an integer
// through a float pointer.
float bitsOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Rounded once, straight to single precision: 1 + 2^-24 + 2.4e-17 lies just
// above the midpoint of 1 and the next float, but rounds to the midpoint
// itself in double, from where a second rounding would go to 1 (ties to even).
TEST(OptionValues, SinglePrecisionNumbers) {
    EXPECT_EQ(parseSingle("0.5"), 0.5f);
    EXPECT_EQ(parseSingle("0.1"), 0.1f);
    EXPECT_EQ(parseSingle("-3.3"), -3.3f);
    EXPECT_EQ(parseSingle("1e-3"), 1e-3f);
    EXPECT_EQ(parseSingle("1.0000000596046448"), bitsOf(0x3F800001u));
    EXPECT_EQ(static_cast<float>(1.0000000596046448), 1.0f);  // the double route
    EXPECT_EQ(parseSingle("1e-40"), 1e-40f);                  // subnormal, still a float
    // 1e39 is above the largest float, about 3.4e38, and 1e-50 is below the smallest subnormal,
    // about 1.4e-45, so it would become zero. A leading minus is accepted, a leading plus is not.
    for (const char* text : {"", "nan", "-nan", "inf", "-inf", "infinity", "1e39", "1e-50", "0.5x",
                             " 0.5", "+0.5", "0x1p3", "0,5"})
        EXPECT_THROW(parseSingle(text), std::invalid_argument) << "'" << text << "'";
}

TEST(OptionValues, Formats) {
    EXPECT_EQ(parseFormat("text"), ResultFormat::Text);
    EXPECT_EQ(parseFormat("npy"), ResultFormat::Npy);
    for (const char* text : {"", "NPY", "txt", "npy ", "npz"})
        EXPECT_THROW(parseFormat(text), std::invalid_argument) << "'" << text << "'";
}

TEST(OptionValues, PivotRulesAndSeeds) {
    EXPECT_EQ(parsePivotKind("greedy"), PivotKind::Greedy);
    EXPECT_EQ(parsePivotKind("random"), PivotKind::Random);
    for (const char* text : {"", "Random", "random ", "rand", "best"})
        EXPECT_THROW(parsePivotKind(text), std::invalid_argument) << "'" << text << "'";
    EXPECT_EQ(parseSeed("0"), 0u);
    EXPECT_EQ(parseSeed("007"), 7u);
    // The largest 64-bit value, all bits set, is still a seed; the list below ends with the number
    // one above it, which must throw.
    EXPECT_EQ(parseSeed("18446744073709551615"), ~uint64_t{0});
    for (const char* text : {"", "-1", "+1", " 1", "1 ", "1e3", "0x10", "18446744073709551616"})
        EXPECT_THROW(parseSeed(text), std::invalid_argument) << "'" << text << "'";
}

// The name goes in first because option scanning starts at argv[1], and because inserting later
// could move the strings the pointers refer to. The closing null follows the argv convention and
// is not counted in argc.
CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tessbatch");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseCommandLine(static_cast<int>(args.size()), argv.data());
}

// Each option lands in its setting, short and long forms alike; getopt's
// state is reset between calls.
TEST(CommandLine, OptionsSetTheSettings) {
    // The second round starts after a parse that threw partway through its arguments, so a
    // scanning position left over from it would show here.
    for (int repeat = 0; repeat < 2; ++repeat) {
        const BatchSettings plain = parse({}).settings;
        const BatchSettings defaults;
        EXPECT_EQ(plain.descriptorDir, "lala/");
        EXPECT_EQ(pivotFilePath(plain), "output/P_20");
        EXPECT_EQ(factorFilePath(plain), "output/G_20");

        // Mixes the spellings: -qn3 is -q followed by -n with the value 3, and values come
        // attached, after an equals sign or as the next argument.
        const CommandLine line = parse({"-qn3", "--dir", "data", "-r5", "--memory=1.5", "-g",
                                        "0.25", "--tolerance", "1e-3", "-o", "out/", "-fnpy"});
        EXPECT_EQ(line.action, CommandAction::Run);
        const BatchSettings& s = line.settings;
        EXPECT_TRUE(s.quiet);
        EXPECT_EQ(s.fileCount, 3);
        EXPECT_EQ(s.descriptorDir, "data/");
        EXPECT_EQ(s.maxRank, 5);
        EXPECT_EQ(s.memory.gigabytes, "1.5");
        EXPECT_EQ(s.gamma, 0.25f);
        EXPECT_EQ(s.tolerance, 1e-3f);
        EXPECT_EQ(s.format, ResultFormat::Npy);
        EXPECT_EQ(pivotFilePath(s), "out/P_3.npy");
        EXPECT_EQ(factorFilePath(s), "out/G_3.npy");
        // A folder gains a closing slash only if it lacks one: data became data/ above, but /
        // stays as it is.
        EXPECT_EQ(parse({"-d", "/"}).settings.descriptorDir, "/");
        // Arguments take effect from left to right: --version wins before the bad rank is looked
        // at, whereas the bad rank ahead of --help below throws.
        EXPECT_EQ(parse({"--version", "--rank=x"}).action, CommandAction::Version);
        // getopt_long accepts any unambiguous beginning of a long option.
        EXPECT_EQ(parse({"--he"}).action, CommandAction::Help);
        EXPECT_THROW(parse({"-r", "x", "--help"}), std::invalid_argument);
    }
}

}  // namespace
}  // namespace tess::test

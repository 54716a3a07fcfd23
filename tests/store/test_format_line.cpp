// formatLine against formatted extraction (istream >> double), bit for bit,
// and the lines it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <sstream>

#include "format_line.h"
#include "same_bits.h"

namespace tess::test {
namespace {

// What formatted extraction gives for the first number of text.
double extracted(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = -1.0;
    in >> value;
    EXPECT_FALSE(in.fail()) << text;
    return value;
}

const std::string kLongDigits = "1" + std::string(400, '0') + "e-400";  // exactly 1
const std::string kLongFraction = "0." + std::string(320, '0') + "49406564584124654";

const std::vector<std::string> kNumbers = {
    "0",
    "-0",
    "+0",
    "7",
    "+7",
    "-7",
    "007",
    "-000",
    "255",
    "131",
    "123456789012345678",
    "1234567890123456789",
    "9999999999999999999",  // widest fast path
    "12345678901234567890",
    "18446744073709551615",
    "18446744073709551616",
    "9007199254740993",  // 2^53 + 1: rounds to even
    "9007199254740995",
    "5.",
    ".5",
    "+.5",
    "-.5",
    "-5.",
    "0.0e1",
    "0E+00",
    "+0e+0",
    "7e0",
    "1e5",
    "1E5",
    "1e+5",
    "1e-5",
    "-1.5e-3",
    "1.6E+01",
    "0.85e2",
    "+2.3e+1",
    "5.e3",
    ".5e-3",
    "0.1",
    "0.30000000000000004",
    "3.141592653589793238462643383279502884197",
    "2.2250738585072011e-308",
    "2.2250738585072014e-308",  // around the smallest normal
    "4.9406564584124654e-324",
    "4e-320",
    "-3.3e-310",                // subnormals
    "2.4703282292062328e-324",  // just above half the smallest subnormal: rounds up
    "2.4703282292062327e-324",
    "1e-400",
    "-1e-400",  // underflow to a signed zero
    "1e-99999999999999999999",
    "0e99999999999999999999",
    "1.7976931348623157e308",
    "1.7976931348623158e308",
    "-1.7976931348623157e308",
    "1.00000000000000011102230246251565404236316680908203125",      // halfway: to even
    "1.000000000000000111022302462515654042363166809082031250001",  // just above halfway
    "000000000000000000000000000000000000001.5",
    "1e0000000000000000000000005",
    kLongDigits,
    kLongFraction,
};

TEST(FormatLine, EachNumberAsFormattedExtractionGivesIt) {
    for (const std::string& number : kNumbers) {
        for (const std::string& text :
             {number, " \t\v\f\r " + number, number + "\r", number + " 1e999"}) {
            double value = -1.0;
            ASSERT_NO_THROW(formatLine(&value, 1, text)) << text;
            EXPECT_TRUE(sameBits(value, extracted(text))) << text << ": " << value;
        }
    }
}

TEST(FormatLine, WholeLineOfMixedNumbers) {
    std::string line = "  ";
    std::vector<double> expected;
    const char* separators[] = {" ", "  ", "\t", " \t "};
    for (std::size_t i = 0; i < kNumbers.size(); ++i) {
        line += kNumbers[i] + separators[i % 4];
        expected.push_back(extracted(kNumbers[i]));
    }
    line += "99 and then anything";  // not read
    std::vector<double> point(expected.size(), -1.0);
    formatLine(point.data(), static_cast<int32_t>(point.size()), line);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(sameBits(point[i], expected[i])) << kNumbers[i];
    }
}

TEST(FormatLine, ReadsOnlyTheViewNotPastIt) {
    const std::string text = "1 2 345 6";
    double point[3] = {};
    formatLine(point, 3, std::string_view(text).substr(0, 6));  // "1 2 34"
    EXPECT_EQ(point[2], 34.0);
    EXPECT_THROW(formatLine(point, 3, std::string_view(text).substr(0, 4)), LineFormatError);
    formatLine(point, 0, "");  // nothing to read
}

TEST(FormatLine, RefusesMalformedLines) {
    struct Case {
        const char* line;
        int32_t count;
        const char* message;
    } const cases[] = {
        {"1 2", 3, "the line holds 2 numbers, 3 expected"},
        {"", 1, "the line holds 0 numbers, 1 expected"},
        {" \t ", 2, "the line holds 0 numbers, 2 expected"},
        {"1 abc 3", 3, "value 2: 'abc' is not a number"},
        {"1 2 3abc", 3, "value 3: '3abc' is not a number"},  // text glued to a number
        {"1.5.3", 1, "value 1: '1.5.3' is not a number"},
        {"12abc", 1, "'12abc' is not a number"},
        {"1e5e3", 1, "'1e5e3' is not a number"},
        {"0x10", 1, "'0x10' is not a number"},
        {"1,5", 1, "'1,5' is not a number"},
        {"inf", 1, "'inf' is not a number"},
        {"-inf", 1, "'-inf' is not a number"},
        {"nan", 1, "'nan' is not a number"},
        {"1e", 1, "'1e' is not a number"},
        {"1e+", 1, "'1e+' is not a number"},
        {"5.e 1", 1, "'5.e' is not a number"},
        {".", 1, "'.' is not a number"},
        {"-", 1, "'-' is not a number"},
        {"+", 1, "'+' is not a number"},
        {"+-1", 1, "'+-1' is not a number"},
        {"--1", 1, "'--1' is not a number"},
        {"e5", 1, "'e5' is not a number"},
        {"1 2 1e400", 3, "value 3: '1e400' is out of the double range"},
        {"-1e400", 1, "'-1e400' is out of the double range"},
        {"1.7976931348623159e308", 1, "is out of the double range"},
        {"1e99999999999999999999", 1, "is out of the double range"},
        {"0.000001e315", 1, "is out of the double range"},
    };
    for (const Case& c : cases) {
        double point[8] = {};
        try {
            formatLine(point, c.count, c.line);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const LineFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.line << " -> " << e.what();
        }
    }
}

// Integer lines are read a 64-byte window at a time, windows of digits and
// white space alone on a path of their own; these lines put every kind of
// integer token (1 to 9 digits, leading zeros, with signs or without, every
// white space byte as separator) at every offset of a window and across
// window ends, and end the line at every offset too.
TEST(FormatLine, IntegerLinesAtEveryWindowOffset) {
    const std::vector<std::vector<std::string>> tokenSets = {
        {"0", "7", "255", "00", "31", "100"},  // no refusal: tokens cross every window end
        {"0", "7", "255", "00", "0000007", "1234567", "12345678", "987654321", "31", "100"},
        {"0", "7", "255", "-0", "+3", "-128", "0000007", "1234567", "12345678", "-1234567", "+0001",
         "987654321", "-99999999"},
    };
    const char* separators[] = {" ", "  ", "\t", "\r", "\v", "\f", "\n", " \t\r "};
    for (const std::vector<std::string>& tokens : tokenSets) {
        for (int lead = 0; lead < 80; ++lead) {
            std::string line(static_cast<std::size_t>(lead % 9), ' ');
            for (int j = 0; line.size() < 200 + static_cast<std::size_t>(lead); ++j) {
                line += tokens[static_cast<std::size_t>(j * 7 + lead) % tokens.size()];
                line += separators[static_cast<std::size_t>(j + lead) % 8];
            }
            // Every prefix of the line, read as a view of the longer line.
            for (std::size_t cut = 0; cut <= line.size(); cut += 1 + lead % 3) {
                const std::string_view view = std::string_view(line).substr(0, cut);
                std::istringstream in{std::string(view)};
                in.imbue(std::locale::classic());
                std::vector<double> want;
                for (double v; in >> v;) want.push_back(v);
                std::vector<double> got(want.size(), -1.0);
                ASSERT_NO_THROW(formatLine(got.data(), static_cast<int32_t>(got.size()), view))
                    << "lead " << lead << " cut " << cut;
                for (std::size_t i = 0; i < want.size(); ++i)
                    ASSERT_TRUE(sameBits(got[i], want[i]))
                        << "lead " << lead << " cut " << cut << " value " << i;
                EXPECT_THROW(formatLine(got.data(), static_cast<int32_t>(want.size()) + 1, view),
                             LineFormatError);
            }
        }
    }
}

// Tokens that are not plain integers, anywhere in a long integer line, are
// refused or read exactly as on their own.
TEST(FormatLine, OtherTokensInsideIntegerLines) {
    const std::string filler = "12 0 255 3 ";  // 11 bytes
    for (int before = 0; before < 12; ++before) {
        std::string head;
        for (int j = 0; j < before; ++j) head += filler;
        const int32_t values = 4 * before;
        for (const char* bad : {"12a", "1.5.3", "-", "+-1", "1\x80", "\xb0", "9\xff"}) {
            const std::string line = head + bad + " 1 2 3";
            std::vector<double> point(static_cast<std::size_t>(values) + 4);
            try {
                formatLine(point.data(), values + 4, line);
                ADD_FAILURE() << "accepted: " << line;
            } catch (const LineFormatError& e) {
                EXPECT_NE(std::string(e.what()).find("value " + std::to_string(values + 1) + ": "),
                          std::string::npos)
                    << e.what();
            }
        }
        for (const char* other : {"1.5", "-2e3", "12345678901234", "+.5", "0.000"}) {
            const std::string line = head + other + " 7";
            std::vector<double> point(static_cast<std::size_t>(values) + 2, -1.0);
            formatLine(point.data(), values + 2, line);
            EXPECT_TRUE(sameBits(point[static_cast<std::size_t>(values)], extracted(other)))
                << other;
            EXPECT_EQ(point[static_cast<std::size_t>(values) + 1], 7.0) << other;
            if (values > 0) {
                EXPECT_EQ(point[static_cast<std::size_t>(values) - 1], 3.0);
            }
        }
    }
}

}  // namespace
}  // namespace tess::test

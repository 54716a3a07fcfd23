// Text from outside shown in a message: control bytes as \xNN, the rest as
// it is (bytes above 126 too, unless asked).
#include <gtest/gtest.h>

#include "printable_text.h"

namespace tess::test {
namespace {

TEST(PrintableText, ControlBytesAsHex) {
    using namespace std::string_literals;
    EXPECT_EQ(printable("plain/path_1"), "plain/path_1");
    EXPECT_EQ(printable("x\x1b[2Jy"), "x\\x1b[2Jy");
    EXPECT_EQ(printable("a\tb\nc\x7f"s + '\0'), "a\\x09b\\x0ac\\x7f\\x00");
    EXPECT_EQ(printable("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_EQ(printable("caf\xc3\xa9", true), "caf\\xc3\\xa9");
}

}  // namespace
}  // namespace tess::test

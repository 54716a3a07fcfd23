// The in-process host itself: it must see leaks, console text, errors and
// misuse, or the clean() checks of the other suites prove nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ext_support.h"

namespace tess::test {
namespace {

mexhost::CallResult probe(double mode) {
    static const mexhost::Extension ext(std::string(TESS_BUILD_DIR) + "/tests/ext/host_probe.so");
    const mexhost::Array arg = mexhost::scalar(mode);
    return ext.call(1, {arg.get()});
}

TEST(Host, SeesWhatAnExtensionLeavesBehind) {
    const size_t arrays = mexhost::liveArrays();
    const size_t blocks = mexhost::liveBlocks();

    mexhost::CallResult r = probe(0);
    EXPECT_EQ(r.leakedBlocks, 1u);
    EXPECT_FALSE(r.clean());
    r = probe(1);
    EXPECT_EQ(r.leakedArrays, 1u);
    r = probe(5);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_NE(r.faults[0].find("mxFree"), std::string::npos);

    r = probe(2);
    EXPECT_TRUE(r.clean());
    EXPECT_EQ(r.console, "probe 7\n");
    ASSERT_TRUE(r.outputs[0]);
    EXPECT_EQ(mexhost::values(r.outputs[0].get()), std::vector<double>{42.0});
    r = probe(-1);
    EXPECT_TRUE(r.clean());
    EXPECT_FALSE(r.outputs[0]);

    // The host released what the calls left; only the one stored result is
    // still alive until r goes.
    EXPECT_EQ(mexhost::liveArrays(), arrays);
    EXPECT_EQ(mexhost::liveBlocks(), blocks);
}

TEST(Host, CatchesRaisedErrors) {
    mexhost::CallResult r = probe(3);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.errorId, "probe:failed");
    EXPECT_EQ(r.errorMessage, "failed with 3");
    EXPECT_TRUE(r.clean());
    r = probe(4);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.faults.size(), 1u);  // malformed identifier
    r = probe(6);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.leakedArrays, 1u);
    EXPECT_FALSE(r.outputs[0]);
}

TEST(Host, StringsAndShapes) {
    const mexhost::Array s = mexhost::charArray("descriptors");
    EXPECT_TRUE(mxIsChar(s.get()));
    EXPECT_EQ(mxGetM(s.get()), 1u);
    EXPECT_EQ(mxGetN(s.get()), 11u);
    char buf[8];
    EXPECT_EQ(mxGetString(s.get(), buf, sizeof buf), 1);  // cut short
    EXPECT_STREQ(buf, "descrip");
    char whole[16];
    EXPECT_EQ(mxGetString(s.get(), whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "descriptors");

    const mexhost::Array m = mexhost::doubleMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(mxGetPr(m.get())[1 + 2 * 2], 6.0);  // (1, 2) at i + j * M
    EXPECT_TRUE(mxIsDouble(m.get()) && mxIsNumeric(m.get()) && !mxIsEmpty(m.get()));
    EXPECT_EQ(mxGetPr(s.get()), nullptr);
}

TEST(Host, EveryExtensionReportsItsBuildTag) {
    for (const char* name : {"tessfact", "tessrbf", "tesspair", "tessgram"})
        EXPECT_EQ(extension(name).version(), "MATLAB R14 native") << name;
}

// An extension that ran a team and is then unloaded (Octave's clear mex)
// stays mapped: its pooled threads, still spinning for a next job in its
// code, must not run into unmapped memory.
TEST(Host, AnUnloadedExtensionsThreadsKeepTheirCode) {
    setenv("TESS_THREADS", "4", 1);
    setenv("TESS_SPIN_US", "300000", 1);  // spinning well after the unload
    const size_t n = 5000, m = 8;
    std::vector<double> X(n * m);
    for (size_t i = 0; i < X.size(); ++i) X[i] = static_cast<double>((i * 7919) % 61);
    {
        const mexhost::Extension ext(std::string(TESS_BUILD_DIR) + "/mex/host/tessfact.so");
        const mexhost::Array points = mexhost::doubleMatrix(m, n, X);
        const mexhost::Array gamma = mexhost::scalar(0.01);
        const mexhost::Array tol = mexhost::scalar(0.0);
        const mexhost::Array rank = mexhost::scalar(5);
        const mexhost::CallResult r =
            ext.call(1, {points.get(), gamma.get(), tol.get(), rank.get()});
        EXPECT_FALSE(r.raised) << r.errorMessage;
    }
    usleep(100000);  // the pooled threads spin on meanwhile
    unsetenv("TESS_SPIN_US");
    unsetenv("TESS_THREADS");
    SUCCEED();
}

}  // namespace
}  // namespace tess::test

// The cache filled into storage that is not initialised, straight into bytes
// while every point is bytes (fillPointCache): against the fill of doubles
// (fillCache) on the same files, the same messages, values (bit for bit),
// stream positions and errors, for every K, on 1, 2, 3 and all threads; the
// cache holds bytes exactly when the first K points are all bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "descriptor_errors.h"
#include "descriptor_files.h"
#include "point_access.h"
#include "point_cache.h"
#include "point_reader.h"
#include "same_bits.h"
#include "store_fixture.h"
#include "thread_scope.h"

namespace tess::test {
namespace {

class ByteFill : public ::testing::TestWithParam<int> {};

constexpr int32_t kM = 6;
const std::vector<int32_t> kCounts = {5, 0, 9, 1, 8, 4};  // 27 points

// Point g as bytes: value f is (g x 37 + f x 11) mod 256, 0 every third.
std::string byteLine(int32_t g) {
    std::string line;
    for (int32_t f = 0; f < kM; ++f) {
        if (f) line += ' ';
        line += std::to_string((g + f) % 3 == 0 ? 0 : (g * 37 + f * 11) % 256);
    }
    return line;
}

// The file texts of kCounts with the lines of `replaced` (global point ->
// line text) in place of their byte lines; the last line has no line end.
std::vector<std::string> texts(const std::vector<std::pair<int32_t, std::string>>& replaced) {
    std::vector<std::string> out;
    int32_t g = 0;
    for (const int32_t count : kCounts) {
        std::string text;
        for (int32_t j = 0; j < count; ++j, ++g) {
            std::string line = byteLine(g);
            for (const auto& [at, with] : replaced)
                if (at == g) line = with;
            text += line + "\n";
        }
        out.push_back(text);
    }
    out.back().pop_back();
    return out;
}

struct Filled {
    std::string messages;
    std::vector<double> values;
    PointCache::Form form = PointCache::Form::Unchecked;
    std::vector<double> read;  // every cached point through a PointReader
    std::string error;
    std::vector<std::string> nextLines;  // what each stream reads next
};

// Opens and counts the files, replaces them by `changed` (when given) and
// fills K points, as doubles (fillCache) or through fillPointCache.
Filled fill(const TempDir& dir, const std::vector<std::string>& fileTexts,
            const std::vector<std::string>& changed, int32_t K, bool viaPointCache) {
    Filled out;
    const std::vector<std::string> paths = writeDescriptorFiles(dir, fileTexts);
    RecordedLines err;
    StreamList streams = openFiles(paths, err);
    int32_t M = 0;
    const std::vector<int32_t> counts = countLines(streams, M, err);
    for (size_t f = 0; f < changed.size(); ++f) {
        std::ofstream rewrite(paths[f], std::ios::binary | std::ios::trunc);
        rewrite << changed[f];
    }
    try {
        if (viaPointCache) {
            const PointCache cache = fillPointCache(streams, counts, M, K, err, true);
            out.values = cache.values();
            out.form = cache.form();
            PointReader reader(streams, counts, cache, M);
            std::vector<int32_t> order(static_cast<size_t>(K));
            for (int32_t g = 0; g < K; ++g) order[static_cast<size_t>(g)] = g;
            std::vector<double> buffer(static_cast<size_t>(M));
            for (int32_t g = 0; g < K; ++g) {
                const double* p = reader.point(order, g, buffer.data());
                out.read.insert(out.read.end(), p, p + M);
            }
        } else {
            out.values = fillCache(streams, counts, M, K, err);
            out.read = out.values;
        }
    } catch (const DescriptorFileError& e) {
        out.error = e.what();
    }
    out.nextLines = nextLines(streams);
    out.messages = err.err();
    return out;
}

void expectSameFill(const Filled& got, const Filled& want, const std::string& what) {
    EXPECT_EQ(got.messages, want.messages) << what;
    EXPECT_TRUE(sameBits(got.values, want.values)) << what;
    EXPECT_TRUE(sameBits(got.read, want.read)) << what;
    EXPECT_EQ(got.error, want.error) << what;
    EXPECT_EQ(got.nextLines, want.nextLines) << what;
}

// Where a point that is not bytes stands decides the form for each K: bytes
// while the first K points are all bytes, doubles (after the attempt ends)
// once they take it in. Points 0, 5 (the first of file 2, after an empty
// one), 14 (the one point of file 3), 20 (the middle of file 4) and 26 (the
// last, without a line end), each with a value that parses but is not a
// byte; and the files of one point that is, and of no byte at all.
TEST_P(ByteFill, BytesExactlyWhileTheCachedPointsAreBytes) {
    struct Case {
        std::vector<std::pair<int32_t, std::string>> replaced;
        int32_t firstNotBytes;  // kNone: every point is bytes
    };
    constexpr int32_t kNone = 1000;
    std::vector<std::pair<int32_t, std::string>> floats;
    for (int32_t g = 0; g < 27; ++g) floats.emplace_back(g, "0.5 1 2 3 4 5");
    const std::vector<Case> cases = {
        {{}, kNone},
        {{{0, "256 1 2 3 4 5"}}, 0},
        {{{5, "1 2 3 -0 4 5"}}, 5},
        {{{14, "1 2 3 4 5 -1"}}, 14},
        {{{20, "1 2.5 3 4 5 6"}}, 20},
        {{{26, "1 2 3 4 5 1e300"}}, 26},
        {{{20, "1 2 3 4 5 255.0"}}, kNone},  // 255.0 is a byte
        {floats, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::vector<std::string> files = texts(c.replaced);
        for (int32_t K = 0; K <= 27; ++K) {
            const std::string what =
                "first not bytes " + std::to_string(c.firstNotBytes) + ", K = " + std::to_string(K);
            const Filled want = [&] {
                const ThreadScope one(1);
                return fill(dir, files, {}, K, false);
            }();
            const ThreadScope threads(GetParam());
            const Filled got = fill(dir, files, {}, K, true);
            expectSameFill(got, want, what);
            if (K > 0)
                EXPECT_EQ(got.form, K <= c.firstNotBytes ? PointCache::Form::Bytes
                                                         : PointCache::Form::Doubles)
                    << what;
        }
    }
}

// Bad lines (a malformed one, a short one, a file shorter than it was
// counted with) in several files, with or without a point that is not bytes
// before them, after them or in another file: the error of the lowest bad
// point, as the fill of doubles gives it, for every K.
TEST_P(ByteFill, ErrorsAsTheFillOfDoubles) {
    struct Case {
        std::vector<std::pair<int32_t, std::string>> replaced;
        int32_t shortenedFile;  // -1: none; else that file loses its last two lines
    };
    const std::vector<Case> cases = {
        {{{8, "1 2 x 4 5 6"}, {21, "1 2 3"}}, -1},
        {{{8, "1 2 x 4 5 6"}, {3, "0.25 1 2 3 4 5"}}, -1},   // not bytes first
        {{{8, "1 2 x 4 5 6"}, {10, "0.25 1 2 3 4 5"}}, -1},  // not bytes after, same file
        {{{19, "1 2 3"}, {24, "7 7 7 7 7 7.5"}}, -1},        // not bytes in a later file
        {{}, 4},
        {{{2, "0.5 0 0 0 0 0"}}, 2},
        {{{13, "1 2 x 4 5 6"}}, 4},  // the short file comes later
    };
    TempDir dir;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<std::string> files = texts(c.replaced);
        std::vector<std::string> changed;
        if (c.shortenedFile >= 0) {
            changed = files;
            std::string& t = changed[static_cast<size_t>(c.shortenedFile)];
            for (int cut = 0; cut < 2; ++cut) t.erase(t.rfind('\n', t.size() - 2) + 1);
        }
        int errors = 0;
        for (int32_t K = 0; K <= 27; ++K) {
            const std::string what = "case " + std::to_string(i) + ", K = " + std::to_string(K);
            const Filled want = [&] {
                const ThreadScope one(1);
                return fill(dir, files, changed, K, false);
            }();
            const ThreadScope threads(GetParam());
            expectSameFill(fill(dir, files, changed, K, true), want, what);
            errors += !want.error.empty();
        }
        EXPECT_GT(errors, 0) << "case " << i;
    }
}

// A file whose reading fails (/proc/self/mem read from its start: EIO)
// among files of bytes, or after a point that is not bytes: the read error
// of the fill of doubles, naming it.
TEST_P(ByteFill, ReadErrorsAsTheFillOfDoubles) {
    TempDir dir;
    auto lines = [](int count, const std::string& line) {
        std::string text;
        for (int l = 0; l < count; ++l) text += line + "\n";
        return text;
    };
    for (const std::string& first :
         {lines(3, "1 2 3 4 5"), "0.5 1 2 3 4\n" + lines(2, "1 2 3 4 5")}) {
        std::vector<std::string> paths = writeDescriptorFiles(
            dir, {first, "", lines(4, "6 7 8 9 10"), "", lines(2, "11 12 13 14 15")});
        paths[1] = paths[3] = "/proc/self/mem";
        const std::vector<int32_t> counts = {3, 4, 4, 0, 2};
        auto error = [&](bool viaPointCache) {
            NoLines quiet;
            StreamList streams = openFiles(paths, quiet);
            try {
                if (viaPointCache)
                    fillPointCache(streams, counts, 5, 13, quiet, true);
                else
                    fillCache(streams, counts, 5, 13, quiet);
            } catch (const DescriptorFileError& e) {
                return std::string(e.what());
            }
            return std::string();
        };
        const std::string want = [&] {
            const ThreadScope one(1);
            return error(false);
        }();
        EXPECT_NE(want.find("/proc/self/mem"), std::string::npos) << want;
        const ThreadScope threads(GetParam());
        EXPECT_EQ(error(true), want);
    }
}

// Widening a cache of bytes in place gives the doubles of the fill of
// doubles, bit for bit, over a cache larger than one read of a file.
TEST_P(ByteFill, WidenedInPlaceAsTheDoubles) {
    const int32_t M = 128;
    std::vector<std::string> files(3);
    for (int32_t g = 0; g < 3000; ++g) {
        std::string line;
        for (int32_t f = 0; f < M; ++f)
            line += (f ? " " : "") + std::to_string((g * 7 + f * 13 + g / 5) % 256);
        files[static_cast<size_t>(g % 3)] += line + "\n";
    }
    TempDir dir;
    const ThreadScope threads(GetParam());
    OpenedFiles a = openCounted(dir, files);
    NoLines quiet;
    const std::vector<double> want = fillCache(a.streams, a.counts, M, 2999, quiet);
    OpenedFiles b = openCounted(dir, files);
    PointCache cache = fillPointCache(b.streams, b.counts, M, 2999, quiet, true);
    ASSERT_EQ(cache.form(), PointCache::Form::Bytes);
    EXPECT_EQ(cache.doubles(), nullptr);
    cache.widen();
    ASSERT_EQ(cache.form(), PointCache::Form::Doubles);
    ASSERT_NE(cache.doubles(), nullptr);
    EXPECT_TRUE(
        sameBits(std::vector<double>(cache.doubles(), cache.doubles() + want.size()), want));
}

INSTANTIATE_TEST_SUITE_P(, ByteFill, ::testing::ValuesIn(threadCountsUnderTest()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "threads";
                         });

}  // namespace
}  // namespace tess::test

/*
 * Turns argv into a CommandLine, or throws std::invalid_argument with a one-line message.
 * parseCommandLine drives getopt_long over kOptions and kShortOptions and hands each option to
 * applyOption, which parses the value through valueOf and stores it in the BatchSettings. Rules
 * that join several options, such as --dir against --input, wait until the loop is over, so the
 * order on the command line does not matter to them. getopt keeps its position in globals, so two
 * threads must not parse at the same time.
 */
#include "command_line.h"

#include <getopt.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "binary_inputs.h"
#include "memory_size.h"
#include "option_values.h"
#include "setting_rules.h"
#include "simd_dispatch.h"
#include "thread_count.h"

#ifndef TESS_VERSION
#error "TESS_VERSION (the project version) must be defined by the build"
#endif

namespace tess {
namespace {

// These codes lie above 255, so in the switches they cannot equal a short letter or the '?' and
// ':' that getopt_long returns for errors. They must stay distinct, since longName finds a name by
// its code.
constexpr int kVersion = 256;                      // --version has no short form
constexpr int kPivot = 0x170, kSeed = 0x171;       // long only: --pivot, --seed
constexpr int kReport = 0x172, kProgress = 0x173;  // long only: --report, --progress
constexpr int kCheckpoint = 0x174, kCheckpointEvery = 0x175, kResume = 0x176;
constexpr int kInput = 0x177, kInputFormat = 0x178;  // long only: --input, --input-format
constexpr int kScratch = 0x179;                      // long only: --scratch
constexpr int kLookahead = 0x17a;                    // long only: --lookahead

// With a null flag field getopt_long returns the last field, so --rank 50 and -r 50 both arrive as
// 'r'. A new option needs a row here and a case in applyOption, which ignores a code it has no
// case for; a short form also needs its letter in kShortOptions. The row of nulls ends the table.
const option kOptions[] = {
    {"dir", required_argument, nullptr, 'd'},
    {"files", required_argument, nullptr, 'n'},
    {"rank", required_argument, nullptr, 'r'},
    {"memory", required_argument, nullptr, 'm'},
    {"gamma", required_argument, nullptr, 'g'},
    {"tolerance", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'f'},
    {"quiet", no_argument, nullptr, 'q'},
    {"threads", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"pivot", required_argument, nullptr, kPivot},
    {"seed", required_argument, nullptr, kSeed},
    {"report", required_argument, nullptr, kReport},
    {"progress", no_argument, nullptr, kProgress},
    {"checkpoint", required_argument, nullptr, kCheckpoint},
    {"checkpoint-every", required_argument, nullptr, kCheckpointEvery},
    {"resume", required_argument, nullptr, kResume},
    {"input", required_argument, nullptr, kInput},
    {"input-format", required_argument, nullptr, kInputFormat},
    {"scratch", required_argument, nullptr, kScratch},
    {"lookahead", required_argument, nullptr, kLookahead},
    {nullptr, 0, nullptr, 0},
};

// '+': stop at the first argument that is not an option (no reordering of
// argv); ':': report a missing value apart from an unknown option.
constexpr const char* kShortOptions = "+:d:n:r:m:g:t:o:f:qj:h";

// Messages name an option by its long form even when the short one was typed: 'r' gives "--rank".
// A code that is not in the table gives "?".
std::string longName(int value) {
    for (const option* o = kOptions; o->name; ++o)
        if (o->val == value) return std::string("--") + o->name;
    return "?";
}

// The message for an argument that getopt_long refused: arg is the argument
// it was reading, optopt what it set.
std::string refusal(std::string_view arg, int shortOption) {
    if (arg.substr(0, 2) != "--")
        return "unknown option '-" + std::string(1, char(shortOption)) + "'";
    // Cuts off a value: --rank=5 has its '=' at 6, so the name is the 4 characters from 2. Without
    // '=', npos - 2 is still far past the end, and substr stops at the end.
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    // getopt_long sets optopt to 0 for a long name that is unknown or ambiguous; another value
    // means that a known option was given a value it does not take, as in --quiet=1.
    if (shortOption != 0) return "option " + longName(shortOption) + " takes no value";
    std::string matches;
    for (const option* o = kOptions; o->name; ++o)
        if (std::string_view(o->name).substr(0, name.size()) == name)
            matches += std::string(matches.empty() ? "" : ", ") + "--" + o->name;
    // A comma in matches means two names or more: --re gives "--report, --resume". An empty name,
    // from an argument such as --=x, would match the whole table and is reported as unknown
    // instead.
    if (!name.empty() && matches.find(',') != std::string::npos)
        return "ambiguous option '--" + std::string(name) + "' (" + matches + ")";
    return "unknown option '" + std::string(arg) + "'";
}

// Gives back what parse returns. A std::invalid_argument from it is thrown again with the value
// and the option in front, so a parser needs to say just what it expected: -f xml gives "invalid
// value 'xml' for --format: expected text or npy".
template <typename Parse>
auto valueOf(int option, const char* text, Parse parse) {
    try {
        return parse(std::string_view(text));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("invalid value '" + std::string(text) + "' for " +
                                    longName(option) + ": " + e.what());
    }
}

// File numbers have at most three digits.
int32_t parseFileCount(std::string_view text) {
    const int32_t count = parseInteger(text, 1);
    if (const char* fault = fileCountFault(count)) throw std::invalid_argument(fault);
    return count;
}

// A negative gamma makes the kernel no similarity at all.
float parseGamma(std::string_view text) {
    const float gamma = parseSingle(text);
    if (const char* fault = gammaFault(gamma)) throw std::invalid_argument(fault);
    return gamma;
}

// An empty path is refused because an empty setting stands for an option that was not given:
// probeReportPath, for one, does nothing for an empty path.
std::string fileName(std::string_view text) {
    if (text.empty()) throw std::invalid_argument("expected a file name");
    return std::string(text);
}

std::string folderName(std::string_view text) {
    if (text.empty()) throw std::invalid_argument("expected a folder name");
    return std::string(text);
}

// --checkpoint-every: a number of columns N (1 or more), or a time with the
// unit s, m or h ("90s", "10m", "2h"). A negative count of columns marks a
// time in seconds.
double parseCheckpointEvery(std::string_view text) {
    // back() must not be called on an empty view; '\0' matches no unit, so empty text goes on to
    // parseInteger like a plain number.
    const char unit = text.empty() ? '\0' : text.back();
    const double scale = unit == 's' ? 1.0 : unit == 'm' ? 60.0 : unit == 'h' ? 3600.0 : 0.0;
    if (scale == 0.0) return parseInteger(text, 1);
    const int32_t count = parseInteger(text.substr(0, text.size() - 1), 1);
    // The sign carries the kind to setCheckpointEvery: 90s gives -90, 10m gives -10 x 60 = -600
    // and 2h gives -7200.
    return -count * scale;
}

// A time sets everyColumns to 0, so it cancels a count given earlier; a count leaves everySeconds
// as it was. 50 gives everyColumns 50, while 10m, arriving as -600, gives everyColumns 0 and
// everySeconds 600.
void setCheckpointEvery(double every, CheckpointSettings& c) {
    c.everyColumns = every > 0 ? static_cast<int32_t>(every) : 0;
    if (every < 0) c.everySeconds = -every;
}

// Options that take no value come with a null value, so their cases must not read it. A repeated
// option overwrites its earlier setting, while --input adds to the list.
void applyOption(int option, const char* value, BatchSettings& s) {
    switch (option) {
        case 'd':
            // folderName has refused empty text, so back() below has a character to look at.
            s.descriptorDir = valueOf(option, value, folderName);
            // File names are appended without a separator.
            if (s.descriptorDir.back() != '/') s.descriptorDir += '/';
            break;
        case 'n':
            s.fileCount = valueOf(option, value, parseFileCount);
            break;
        case 'r':
            s.maxRank =
                valueOf(option, value, [](std::string_view t) { return parseInteger(t, 0); });
            break;
        case 'm':
            s.memory = valueOf(option, value, parseMemorySize);
            break;
        case 'g':
            // The word auto is taken out before parsing, as parseGamma expects a number. The flag
            // is written both ways so that the last -g wins: -g auto -g 0.3 ends with autoGamma
            // false and gamma 0.3.
            s.autoGamma = std::string_view(value) == "auto";
            if (!s.autoGamma) s.gamma = valueOf(option, value, parseGamma);
            break;
        case 't':
            s.tolerance = valueOf(option, value, parseSingle);
            break;
        case 'o':
            s.outputDir = valueOf(option, value, folderName);
            break;
        case 'f':
            s.format = valueOf(option, value, parseFormat);
            break;
        case 'q':
            s.quiet = true;
            break;
        case kPivot:
            s.pivot.kind = valueOf(option, value, parsePivotKind);
            break;
        case kSeed:
            s.pivot.seed = valueOf(option, value, parseSeed);
            break;
        case kLookahead:
            s.pivot.lookahead =
                valueOf(option, value, [](std::string_view t) { return parseInteger(t, 1); });
            // A given --lookahead 1 has to be told apart from no --lookahead, whose default
            // depends on the rank and on where the points are read from.
            s.lookaheadGiven = true;
            break;
        case kReport:
            s.report = valueOf(option, value, fileName);
            break;
        case kProgress:
            s.progress = true;
            break;
        case kCheckpoint:
            s.checkpoint.path = valueOf(option, value, fileName);
            break;
        case kCheckpointEvery:
            setCheckpointEvery(valueOf(option, value, parseCheckpointEvery), s.checkpoint);
            break;
        case kResume:
            s.checkpoint.resumePath = valueOf(option, value, fileName);
            break;
        case 'j':
            s.threads = valueOf(option, value, parseThreadCount);
            break;
        case kInput:
            s.inputs.push_back(valueOf(option, value, fileName));
            break;
        case kInputFormat:
            // Called for its check alone: a bad name throws here, and the setting keeps the text
            // as typed.
            valueOf(option, value, parseBinaryFormat);
            s.inputFormat = value;
            break;
        case kScratch:
            // The flag is set first since the next line reads it. The word none switches scratch
            // off and clears a folder given earlier; a later DIR switches it on again.
            s.scratch.enabled = std::strcmp(value, "none") != 0;
            s.scratch.folder = s.scratch.enabled ? valueOf(option, value, folderName) : "";
            break;
    }
}

// With binary inputs the folder options do not apply, and the result names
// count the inputs.
void applyInputs(BatchSettings& s, const std::string& folderGiven) {
    if (s.inputs.empty()) {
        if (!s.inputFormat.empty())
            throw std::invalid_argument("option --input-format needs --input");
        return;
    }
    if (!folderGiven.empty())
        throw std::invalid_argument("option " + folderGiven +
                                    " does not apply with --input (the inputs are the points)");
    // Replaces the folder settings, whose defaults are there even when --dir and --files were not
    // given. Three inputs make fileCount 3, and so the result names P_3 and G_3.
    s.descriptorDir.clear();
    s.fileCount = static_cast<int32_t>(s.inputs.size());
}

}  // namespace

CommandLine parseCommandLine(int argc, char* const* argv) {
    CommandLine line;
    std::string folderGiven;  // --dir or --files, the last given
    optind = 0;               // full reset of getopt's state (glibc)
    opterr = 0;               // the messages are ours
    for (;;) {
        // optind is 0 before the first call, though reading starts at argv[1]. A lone -x moves
        // optind from 1 to 2, past the argument at fault, while -xq leaves it at 1, still on that
        // argument; the '?' case tells the two apart by this value.
        const int before = optind < 1 ? 1 : optind;
        const int c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case '?':
                // The argument being read: the one just passed, or the
                // current one while inside a group of short options (-xq).
                throw std::invalid_argument(
                    refusal(argv[optind > before ? optind - 1 : optind], optopt));
            // The ':' in kShortOptions brings this case about. optopt holds the option's code for
            // long forms too, so -r at the end of argv gives "option --rank needs a value".
            case ':':
                throw std::invalid_argument("option " + longName(optopt) + " needs a value");
            // Help and version return before the checks after the loop, so --help works beside
            // clashing options or a stray argument; a bad option earlier in argv has already
            // thrown.
            case 'h':
                line.action = CommandAction::Help;
                return line;
            case kVersion:
                line.action = CommandAction::Version;
                return line;
            default:
                if (c == 'd' || c == 'n') folderGiven = longName(c);
                applyOption(c, optarg, line.settings);
        }
    }
    applyInputs(line.settings, folderGiven);
    // The test is on the value and not on lookaheadGiven, so --pivot random --lookahead 1 is
    // accepted: one column a pass guesses nothing ahead.
    if (line.settings.pivot.lookahead > 1 && line.settings.pivot.kind != PivotKind::Greedy)
        throw std::invalid_argument("option --lookahead applies to --pivot greedy only");
    // Reading stopped at this argument, so options after it have not been applied; refusing it
    // keeps them from being dropped silently.
    if (optind < argc)
        throw std::invalid_argument("unexpected argument '" + std::string(argv[optind]) +
                                    "' (tessbatch takes options only)");
    return line;
}

// The defaults and limits in this text are typed by hand and not taken from BatchSettings or the
// rules, so a change there has to be repeated here.
std::string usageText() {
    return "Usage: tessbatch [OPTION]...\n"
           "Factors the chi-squared kernel matrix of the points in the descriptor files\n"
           "of a folder by pivoted incomplete Cholesky decomposition, and writes the\n"
           "pivot list P_<files> and the factor G_<files> into the output folder.\n"
           "\n"
           "  -d, --dir DIR        descriptor folder, files DIR/*NNN?sift_data (default\n"
           "                       lala/); a missing closing / is added\n"
           "  -n, --files N        number of descriptor files, numbered 1 to N, N at most\n"
           "                       999 (default 20)\n"
           "  -r, --rank R         maximum rank, the columns of G (default 50)\n"
           "  -m, --memory SIZE    memory budget for G and the point cache: gigabytes of\n"
           "                       10^9 bytes, fractions allowed, or a number with a K, M\n"
           "                       or G suffix for 10^3, 10^6, 10^9 bytes (default 14)\n"
           "  -g, --gamma G        kernel parameter: k(a, b) = exp(-G x distance), single\n"
           "                       precision, not negative (default 0.5); auto: 1 / the\n"
           "                       mean distance between the first 1000 points, shown as\n"
           "                       'gamma : G'\n"
           "  -t, --tolerance T    stop once the residual trace is not above T, single\n"
           "                       precision (default 0)\n"
           "  -o, --output DIR     folder of the result files, created when missing (default\n"
           "                       output)\n"
           "  -f, --format FORMAT  text: P_<files> and G_<files>, each value followed by a\n"
           "                       space, G column after column (default);\n"
           "                       npy: P_<files>.npy (int32, n) and G_<files>.npy\n"
           "                       (float64, n x R, Fortran order) for numpy.load\n"
           "  -q, --quiet          no per-iteration progress lines\n"
           "  -j, --threads N      threads to compute with (default: TESS_THREADS, else\n"
           "                       OMP_NUM_THREADS, else the processors this process\n"
           "                       may use that other programs leave free; never more\n"
           "                       than the cgroup's CPU quota); any number gives the\n"
           "                       same results\n"
           "      --pivot RULE     greedy: the largest residual first (default); random:\n"
           "                       drawn in proportion to the residuals, from the seed;\n"
           "                       accelerated: drawn as random, in rounds of proposals\n"
           "                       accepted by rejection, one pass a round (the passes\n"
           "                       are shown with the reached rank)\n"
           "      --seed N         seed of the random rules, 0 to 2^64 - 1 (default 0)\n"
           "      --lookahead B    greedy: compute up to B kernel columns in each pass\n"
           "                       over the points, the next pivots guessed ahead; the\n"
           "                       same results as 1, one column a pass (default 32\n"
           "                       when points are read from the files or the rank\n"
           "                       is 300 or more, else 1); the passes are then shown\n"
           "                       with the reached rank\n"
           "      --progress       one progress line (iteration, residual trace, speed,\n"
           "                       time left) in place of the per-iteration lines\n"
           "      --report FILE    write a JSON report of the run (settings, sizes, the\n"
           "                       residual trace after each column, stage times, peak\n"
           "                       memory, the result files' SHA-256) after the results\n"
           "      --checkpoint FILE  keep the state of the factorisation in FILE (over R\n"
           "                       ranks FILE.0 to FILE.R-1), written whole every\n"
           "                       --checkpoint-every and removed once the results are\n"
           "                       written\n"
           "      --checkpoint-every N|Ts|Tm|Th  after every N columns, or every T\n"
           "                       seconds, minutes or hours (default 10m)\n"
           "      --resume FILE    go on from the checkpoint FILE (written with the same\n"
           "                       settings and input files): the results are those of a\n"
           "                       run that never stopped\n"
           "      --input FILE     a binary descriptor file (.bvecs, .fvecs, .ivecs, .u8bin,\n"
           "                       .fbin, .i8bin, .npy), read in place of the folder;\n"
           "                       repeatable, the points in the order given; --dir and\n"
           "                       --files do not apply, the results are P_<inputs>\n"
           "      --input-format F the format of every --input, in place of the names'\n"
           "                       extensions: bvecs, fvecs, ivecs, u8bin, fbin, i8bin, npy\n"
           "      --scratch DIR|none  keep the points past the cache in a binary file in\n"
           "                       DIR, written in the first pass and read in place of\n"
           "                       the text after it (default: TMPDIR, else /tmp); none:\n"
           "                       parse the text every pass; the same results either way\n"
           "  -h, --help           show this text and exit\n"
           "      --version        show the version and exit\n"
           "\n"
           "P holds the 1-based indices of the points in the order of the rows of G.\n"
           "The path list goes to standard output, the progress to standard error.\n"
           "The result files are written under temporary names and renamed together when\n"
           "all are complete; a second run on the same result files fails at once.\n"
           "Exit status: 0 on success, 1 when the run fails, 2 for a bad command line.\n";
}

// A bad TESS_SIMD makes a run fail in main.cpp, but --version still prints and exits with 0, with
// the reason in the path's place.
std::string versionText() {
    // The path is named as TESS_SIMD names it, or the error that a bad
    // TESS_SIMD gives.
    std::string path;
    try {
        path = tess::activeSimdPathName();
    } catch (const tess::SimdPathError& e) {
        path = std::string("none (") + e.what() + ")";
    }
    return std::string("tessbatch ") + TESS_VERSION + "\ninstruction-set path: " + path + "\n";
}

std::string usageHint() {
    return "Try 'tessbatch --help' for more information.";
}

}  // namespace tess

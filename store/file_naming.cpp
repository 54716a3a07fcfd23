/*
 * Lists a directory and places each matching name at the slot its file number gives, so the order
 * in which the system returns entries does not affect the result. The path vector grows as numbers
 * turn up and is cut or padded to n at the end. Lines reach the sink only after the whole listing
 * has succeeded.
 */
#include "file_naming.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "descriptor_errors.h"

namespace tess {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The three number characters read as atoi reads them in the "C" locale:
// white space skipped, an optional sign, then digits up to the first
// non-digit; no digit gives 0.
int32_t fileNumber(const char* text) {
    const char* p = text;
    const char* const end = text + 3;
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int32_t value = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

// Two names that give one file number: one of the files would be lost.
DescriptorFileError sameNumberError(const std::string& a, const std::string& b, int32_t number) {
    // Sorting the two names keeps the message the same whichever entry was read first.
    const std::string& first = std::min(a, b);
    const std::string& second = std::max(a, b);
    return DescriptorFileError(second, 0,
                               "descriptor files '" + first + "' and '" + second +
                                   "' have the same file number " + std::to_string(number));
}

}  // namespace

std::vector<std::string> dirList(std::string dir, int32_t n, LineSink& lines) {
    if (n < 0)
        throw std::invalid_argument("dirList: negative number of files " + std::to_string(n));

    std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing) {
        // Saved at once, because building the message string may change errno.
        const int error = errno;
        throw DirectoryListError(error, dir, "cannot open descriptor directory '" + dir + "'");
    }

    constexpr std::string_view suffix = "sift_data";
    // Three number characters, one separator and the nine of the suffix: "a_007_sift_data" has 15
    // characters, so the number is read from offset 2 and gives 7, slot 6.
    constexpr std::size_t minLength = 13;
    std::vector<std::string> paths;
    for (;;) {
        // readdir returns null both at the end and on failure; only a cleared errno tells them
        // apart.
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (!entry) {
            if (const int error = errno; error != 0) {
                throw DirectoryListError(error, dir,
                                         "cannot read descriptor directory '" + dir + "'");
            }
            break;
        }
        const std::string_view name(entry->d_name);
        const std::size_t length = name.size();
        if (length < minLength || name.substr(length - suffix.size()) != suffix) continue;
        const int32_t number = fileNumber(entry->d_name + (length - minLength));
        if (number <= 0) continue;
        if (static_cast<std::size_t>(number) > paths.size()) paths.resize(number);
        // An empty slot means a free one, since a stored path is never empty. Numbers above n may
        // repeat, as their slots are dropped below.
        if (number <= n && !paths[number - 1].empty())
            throw sameNumberError(paths[number - 1], dir + std::string(name), number);
        paths[number - 1] = dir;
        paths[number - 1] += name;
    }
    listing.reset();

    paths.resize(static_cast<std::size_t>(n));
    for (const std::string& path : paths) lines.line(LineStream::Out, path);
    return paths;
}

}  // namespace tess

// Descriptor file naming: a directory listing turned into the path list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line_sink.h"

namespace tess {

// Returns exactly n paths: entry i is dir followed (without separator) by the
// name of the entry whose file number is i + 1, or "" when there is none.
// A descriptor file name has 13 or more characters and ends exactly in
// "sift_data"; its file number is the three characters before the separator
// read as atoi reads them; numbers of 0 or less are skipped. Every entry of
// the result goes to lines as one line of standard output. Throws
// DirectoryListError (a std::system_error) naming dir and the system's
// reason when the directory cannot be opened or read (nothing is written
// then), DescriptorFileError "descriptor files 'A' and 'B' have the same
// file number N" (nothing written) when two names give one number from 1 to
// n (one of them would be lost), and std::invalid_argument when n is
// negative.
std::vector<std::string> dirList(std::string dir, int32_t n, LineSink& lines);

}  // namespace tess

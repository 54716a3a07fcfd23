// The errors of the descriptor store that callers tell apart by type: a
// descriptor file that cannot deliver its points, a directory that cannot be
// listed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tess {

// A descriptor file that cannot deliver a point: a malformed line, or a file
// that ends before the lines it was counted with. what() names the path (and
// the line, "PATH:LINE: reason", when one line is at fault).
class DescriptorFileError : public std::runtime_error {
  public:
    // line: the 1-based number of the line at fault; for a file that ends
    // early, the first line missing.
    DescriptorFileError(std::string path, int64_t line, const std::string& message)
        : std::runtime_error(message), path_(std::move(path)), line_(line) {}
    const std::string& path() const { return path_; }
    int64_t line() const { return line_; }

  private:
    std::string path_;
    int64_t line_;
};

// A descriptor directory that cannot be opened or read; code() is the
// system's reason and what() names the directory and the reason.
class DirectoryListError : public std::system_error {
  public:
    DirectoryListError(int error, std::string dir, const std::string& message)
        : std::system_error(error, std::generic_category(), message), dir_(std::move(dir)) {}
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
};

}  // namespace tess

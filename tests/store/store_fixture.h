// Helpers for the store tests: a temporary folder of descriptor files made
// by each test, and capture of the standard streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "descriptor_files.h"

namespace tess::test {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object dies.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as a directory string with a closing "/".
    std::string dir() const { return path_.string() + "/"; }
    // Writes text (bytes as given) to the file name inside the folder and
    // returns its full path.
    std::string write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path path_;
};

// Redirects a standard stream into a string for the object's lifetime.
class Capture {
  public:
    explicit Capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    ~Capture() { stream_.rdbuf(old_); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::string text() const { return text_.str(); }

  private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};

// A descriptor directory written from whole-file texts: file i gets the
// name "imgNNN_sift_data" with NNN = i + 1. Returns the paths.
std::vector<std::string> writeDescriptorFiles(const TempDir& dir,
                                              const std::vector<std::string>& fileTexts);

// The same, opened and counted: the stream list (messages swallowed) and its
// counts and feature size.
struct OpenedFiles {
    StreamList streams;
    std::vector<int32_t> counts;
    int32_t featureSize = 0;
};
OpenedFiles openCounted(const TempDir& dir, const std::vector<std::string>& fileTexts);

// A stream list entry for a path that cannot be opened (in the failed state).
std::shared_ptr<DescriptorFile> unopened();

// The text of a line of M values, value f of point g being g * 100 + f.
std::string pointLine(int32_t g, int32_t M);
// The text of count such lines for the points first .. first + count - 1.
std::string pointLines(int32_t first, int32_t count, int32_t M);

}  // namespace tess::test

// Scratch folders for tests, and whole-file reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tess::test {

// A fresh folder under the system's temporary directory, removed with
// everything in it when the object dies (made writable first, should a test
// have taken that away).
class TempDir {
  public:
    // Throws std::runtime_error when no folder can be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as a directory string with a closing "/".
    std::string dir() const { return path_.string() + "/"; }
    // Writes text (bytes as given) to the file name inside the folder and
    // returns its full path. Throws std::runtime_error when it cannot.
    std::string write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path path_;
};

// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> readIfPresent(const std::filesystem::path& path);
// The bytes of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

}  // namespace tess::test

/// @file errors.hpp
/// The exceptions of the library besides the standard ones.
///
/// Every function says what it throws. Besides the types here, the library
/// throws std::invalid_argument for an argument out of its range (what()
/// names the argument) and for a TESS_SIMD that names an unknown path or one
/// the processor lacks (what() names the value and the choices; every
/// function that computes checks it before its threads start),
/// std::logic_error for a call out of order, and
/// std::bad_alloc when memory runs out.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tess {

/// The base of the library's own exceptions.
class Error : public std::runtime_error {
  public:
    /// An error with the message @p what.
    explicit Error(const std::string& what);
};

/// A descriptor folder that cannot deliver its points: the folder cannot be
/// listed, a file cannot be opened or read, a line is malformed or missing,
/// the files hold no point or more than 2^31 - 1, or no gamma can be chosen
/// from the points. what() names the folder, or the file and line at fault.
class FolderError : public Error {
  public:
    /// An error about @p path (a folder or a file); @p line is the 1-based
    /// line at fault, or 0 when no single line is.
    FolderError(const std::string& what, std::string path, int64_t line);
    /// The folder or file at fault.
    const std::string& path() const { return path_; }
    /// The 1-based line at fault, 0 when the error is not about one line.
    int64_t line() const { return line_; }

  private:
    std::string path_;
    int64_t line_;
};

/// Memory that a descriptor folder's factorisation needs and cannot have:
/// refused by the system, or refused beforehand as more than the memory
/// available. what() gives the figures when they are known.
class MemoryError : public Error {
  public:
    /// An error with the message @p what; @p needed and @p available in
    /// bytes, -1 when not known.
    MemoryError(const std::string& what, double needed, int64_t available);
    /// The bytes asked for, -1 when not known.
    double needed() const { return needed_; }
    /// The bytes the system had available, -1 when not known.
    int64_t available() const { return available_; }

  private:
    double needed_;
    int64_t available_;
};

}  // namespace tess

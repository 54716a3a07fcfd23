/*
 * Constructors of the public exceptions: the message goes up to std::runtime_error, and the two
 * derived types keep their details beside it.
 */
#include "tess/errors.hpp"

#include <utility>

namespace tess {

Error::Error(const std::string& what) : std::runtime_error(what) {}

FolderError::FolderError(const std::string& what, std::string path, int64_t line)
    : Error(what), path_(std::move(path)), line_(line) {}

MemoryError::MemoryError(const std::string& what, double needed, int64_t available)
    : Error(what), needed_(needed), available_(available) {}

}  // namespace tess

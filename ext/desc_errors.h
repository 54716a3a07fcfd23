// The errors of the descriptor-directory pipeline as host errors, mapped by
// their type.
#pragma once

#include "gateway.h"

namespace tessext {

// Called inside a catch block: rethrows the exception being handled as the
// GatewayError of its type, worded for the extensions:
//   tess::DirectoryListError   cannotListDirectory
//   tess::DescriptorFileError  badDescriptorFile
//   tess::NoPointsError        noPoints
//   tess::TooManyPointsError   tooManyPoints
//   tess::OutOfMemoryError     outOfMemory, naming what could not be had.
// Anything else (a GatewayError, std::bad_alloc, an unexpected
// std::exception, a host's interrupt) is rethrown as it is, for runGuarded
// to report (an unexpected std::exception as name:internal).
[[noreturn]] void rethrowAsGatewayError();

}  // namespace tessext

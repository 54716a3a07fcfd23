// Writing points in a binary descriptor format (binary_inputs.h), for the
// sample generator and the tests.
#pragma once

#include <cstdint>
#include <string>

#include "binary_inputs.h"

namespace tess {

// Writes n points of d values (row by row in values) to path in format:
// uint8 for .bvecs/.u8bin/.npy, int8 for .i8bin, int32 for .ivecs, float32
// for .fvecs/.fbin; for .npy npyValue (U8, F32 or F64). Every value must be exactly representable
// in the format's type. Throws std::invalid_argument naming the first value that is not,
// std::runtime_error naming the file when it cannot be written.
void writeBinaryDescriptors(const std::string& path, BinaryFormat format, const double* values,
                            int64_t n, int32_t d, BinaryValue npyValue = BinaryValue::U8);

}  // namespace tess

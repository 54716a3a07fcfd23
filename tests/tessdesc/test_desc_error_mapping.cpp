// The descriptor-directory extensions' error boundary: each typed error of
// the pipeline becomes its identifier and message, anything unexpected
// becomes NAME:internal, and what is not a std::exception passes untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "desc_errors.h"
#include "descriptor_errors.h"
#include "gateway.h"
#include "pipeline_errors.h"

namespace tess::test {
namespace {

// What the work below throws, inside the mapping as factorDescriptors does.
std::function<void()> thrower;

// Throws whatever the running test put in thrower, which must be set before each runGuarded call.
// The Call itself is not read.
void work(const tessext::Call&) {
    try {
        thrower();
    } catch (...) {
        // Takes no argument, so it can reach the exception only as the one being handled; it has
        // to be called from inside the catch block.
        tessext::rethrowAsGatewayError();
    }
}

// The name given here is the prefix of each identifier expected below. The counts are 0 and the
// pointers null because work() uses no arguments.
const tessext::Call kCall{"tessdesc", 0, nullptr, 0, nullptr};

// Runs each exception through both layers, work()'s catch block and runGuarded, and compares the
// identifier and the whole message.
TEST(DescErrorMapping, EachTypeHasItsIdentifier) {
    struct Case {
        std::function<void()> raise;
        const char* id;
        std::string message;
    };
    // "d/" ends with a slash and gets the plain noPoints message; "a/bike" does not, and gets the
    // hint as well. 2147483648 is one more than the largest int32_t. The factor's size is 1000 x
    // 2147483647 x 8 bytes, about 1.718e13, shown as 1.72e+13. A GatewayError keeps its own
    // mnemonic and text, and a bare bad_alloc names no allocation. The standard exceptions at the
    // end get the prefix "internal error: ".
    const Case cases[] = {
        {[] {
             // The system's text for ENOENT is added to the message given here, so the expected
             // string asks generic_category for it instead of spelling it out.
             throw tess::DirectoryListError(ENOENT, "d/", "cannot open descriptor directory 'd/'");
         },
         "tessdesc:cannotListDirectory",
         "cannot open descriptor directory 'd/': " + std::generic_category().message(ENOENT)},
        {[] {
             // The path and line number are also passed separately, but the message already
             // contains them and is expected unchanged.
             throw tess::DescriptorFileError("d/img001_sift_data", 3, "d/img001_sift_data:3: bad");
         },
         "tessdesc:badDescriptorFile", "d/img001_sift_data:3: bad"},
        {[] { throw tess::NoPointsError("d/", 20); }, "tessdesc:noPoints",
         "no points in the first 20 descriptor files of 'd/' (none found, or all empty)"},
        {[] { throw tess::NoPointsError("a/bike", 20); }, "tessdesc:noPoints",
         "no points in the first 20 descriptor files of 'a/bike' (none found, or all empty); the "
         "folder string is a prefix of the file names, without a closing '/': did you mean "
         "'a/bike/'?"},
        {[] { throw tess::TooManyPointsError("d/", 2147483648); }, "tessdesc:tooManyPoints",
         "too many points in 'd/': 2147483648, at most 2147483647 are supported"},
        {[] { throw tess::OutOfMemoryError(1000, 2147483647, false); }, "tessdesc:outOfMemory",
         "out of memory: cannot allocate the factor G (1000 x 2147483647 doubles, 1.72e+13 "
         "bytes)"},
        {[] { throw tess::OutOfMemoryError(tess::PipelineAllocation::PathList); },
         "tessdesc:outOfMemory", "out of memory: cannot allocate the path list"},
        {[] { throw tess::OutOfMemoryError(tess::PipelineAllocation::PointCache, true); },
         "tessdesc:outOfMemory", "out of memory: cannot allocate the point cache"},
        {[] { throw tess::OutOfMemoryError(tess::PipelineAllocation::WorkingArrays); },
         "tessdesc:outOfMemory", "out of memory: cannot allocate the working arrays of the ICD"},
        {[] { throw tessext::GatewayError("badName", "as given"); }, "tessdesc:badName",
         "as given"},
        {[] { throw std::bad_alloc(); }, "tessdesc:outOfMemory", "out of memory"},
        // Faults of the code, not of the data: never a descriptor-file error.
        {[] { throw std::out_of_range("reach_point: point 9 lies outside"); }, "tessdesc:internal",
         "internal error: reach_point: point 9 lies outside"},
        {[] { throw std::invalid_argument("dirList: negative number of files -1"); },
         "tessdesc:internal", "internal error: dirList: negative number of files -1"},
        {[] { throw std::runtime_error("no point follows"); }, "tessdesc:internal",
         "internal error: no point follows"},
    };
    for (const Case& c : cases) {
        // Traces the message because several cases share an identifier.
        SCOPED_TRACE(c.message);
        thrower = c.raise;
        tessext::ErrorText error;
        // runGuarded returns false when the work threw. Without that there is no error text to
        // compare, so the test stops here.
        ASSERT_FALSE(tessext::runGuarded(&work, kCall, error));
        EXPECT_STREQ(error.id, c.id);
        EXPECT_EQ(std::string(error.message), c.message);
    }
}

// A host's interrupt (no std::exception) passes through both layers.
TEST(DescErrorMapping, OtherExceptionsPassUntouched) {
    // An int is not a std::exception, yet work()'s catch (...) does catch it, so
    // rethrowAsGatewayError must throw it on unchanged. runGuarded must then let it escape instead
    // of returning false.
    thrower = [] { throw 42; };
    tessext::ErrorText error;
    EXPECT_THROW(tessext::runGuarded(&work, kCall, error), int);
}

}  // namespace
}  // namespace tess::test

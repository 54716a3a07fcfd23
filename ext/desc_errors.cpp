/*
 * Turns the pipeline's typed exceptions into GatewayErrors that carry a mnemonic and a worded
 * message. The exception is not passed in: the function throws the one in flight again inside its
 * own try block, and the handlers there choose the translation by type. For a failed allocation
 * the message is put together from the name of the buffer and, where known, the byte figures.
 */
#include "desc_errors.h"

#include <cstdio>
#include <string>

#include "descriptor_errors.h"
#include "pipeline_errors.h"

namespace tessext {
namespace {

// What could not be allocated, as the message names it.
std::string allocationText(const tess::OutOfMemoryError& e) {
    switch (e.allocation()) {
        case tess::PipelineAllocation::PathList:
            return "path list";
        case tess::PipelineAllocation::StreamList:
            return "stream list";
        case tess::PipelineAllocation::LineCounts:
            return "line counts";
        case tess::PipelineAllocation::Factor: {
            // Widened before the product, which can pass 32 bits: 100000 x 30000 is 3000000000,
            // above 2147483647.
            const int64_t count = int64_t{e.factorRows()} * e.factorColumns();
            char text[128];
            std::snprintf(text, sizeof text, "factor G (%d x %d doubles, %.3g bytes)",
                          e.factorRows(), e.factorColumns(),
                          static_cast<double>(count) * sizeof(double));
            return text;
        }
        case tess::PipelineAllocation::PointCache:
            return "point cache";
        case tess::PipelineAllocation::WorkingArrays:
            break;
    }
    // Reached by WorkingArrays through its break, and by a value that matches no case, so the
    // function returns a text for either.
    return "working arrays of the ICD";
}

}  // namespace

void rethrowAsGatewayError() {
    try {
        // Needs an exception being handled; a bare throw without one ends the process through
        // std::terminate. A type without a handler below leaves this function unchanged.
        throw;
    } catch (const tess::DirectoryListError& e) {
        throw GatewayError("cannotListDirectory", e.what());
    } catch (const tess::DescriptorFileError& e) {
        throw GatewayError("badDescriptorFile", e.what());
    } catch (const tess::NoPointsError& e) {
        std::string message = "no points in the first " + std::to_string(e.fileCount()) +
                              " descriptor files of '" + e.dir() + "' (none found, or all empty)";
        // File names are appended to the folder string as it is: without a
        // closing '/' it selects the files of the folder above that begin
        // with its last part.
        if (!e.dir().empty() && e.dir().back() != '/')
            message +=
                "; the folder string is a prefix of the file names, without a closing "
                "'/': did you mean '" +
                e.dir() + "/'?";
        throw GatewayError("noPoints", message);
    } catch (const tess::TooManyPointsError& e) {
        throw GatewayError("tooManyPoints", "too many points in '" + e.dir() +
                                                "': " + std::to_string(e.total()) + ", at most " +
                                                std::to_string(INT32_MAX) + " are supported");
    } catch (const tess::OutOfMemoryError& e) {
        std::string figures;
        // A negative figure means that the available memory is not known; the message then ends
        // after the buffer's name.
        if (e.available() >= 0) {
            char text[96];
            std::snprintf(text, sizeof text, ": %.0f bytes needed, %lld bytes available",
                          e.needed(), static_cast<long long>(e.available()));
            figures = text;
        }
        throw GatewayError("outOfMemory",
                           "out of memory: cannot allocate the " + allocationText(e) + figures);
    }
}

}  // namespace tessext

/*
 * Runs the built extensions inside the test process and handles the files around a call. A test
 * writes descriptor files, passes their folder to call(), and finds the outcome in the DescCall
 * and in the files named by results(). All result files share one kernel directory, so tests are
 * kept apart by their data-set names and file counts.
 */
#include "desc_support.h"

#include <dirent.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "capture.h"

namespace tess::test {

std::string kernelDir() {
    std::filesystem::create_directories(TESS_TEST_KERNEL_DIR);
    return TESS_TEST_KERNEL_DIR;
}

mexhost::Array text(const std::string& s) {
    return mexhost::charArray(s);
}
mexhost::Array number(double v) {
    return mexhost::scalar(v);
}

namespace {

const mexhost::Extension& extension(const std::string& name) {
    static std::map<std::string, std::unique_ptr<mexhost::Extension>> loaded;
    // The first use of a name leaves a null slot to be filled; later calls reuse the loaded
    // extension. If loading throws, the slot stays null and the next call tries again.
    auto& slot = loaded[name];
    // "tessdesc" is looked up as mex/host-test/tessdesc.so, "host-nokernel/dirlist" as
    // mex/host-nokernel/dirlist.so.
    if (!slot)
        slot = std::make_unique<mexhost::Extension>(
            std::string(TESS_BUILD_DIR) + "/mex/" +
            (name.find('/') == std::string::npos ? "host-test/" + name : name) + ".so");
    return *slot;
}

}  // namespace

DescCall call(const std::string& name, const std::vector<mexhost::Array>& args,
              long allocationLimit, int nlhs) {
    std::vector<const mxArray*> inputs;
    // These pointers are borrowed: args keeps owning the arrays and outlives the call.
    for (const auto& a : args) inputs.push_back(a.get());
    DescCall c;
    // Both captures start before the extension is loaded, so output written while loading is
    // included.
    Capture out(std::cout);
    Capture err(std::cerr);
    c.host = extension(name).call(nlhs, inputs, allocationLimit);
    c.out = out.text();
    c.err = err.text();
    return c;
}

std::string fullConsole(int32_t budget) {
    return "extracting file names...done\nopening files...done\ncount lines in files...done\n"
           "using all available memory ( " +
           std::to_string(budget) + " gB )...done\ncomputing ICD...done\n";
}

Results results(const std::string& name, int32_t files) {
    // results("bike", 20) names P_20_bike, G_20_bike and m_20_bike in the kernel directory.
    const std::string suffix = "_" + std::to_string(files) + "_" + name;
    const std::string dir = kernelDir();
    return {dir + "P" + suffix, dir + "G" + suffix, dir + "m" + suffix};
}

std::vector<std::string> leftovers(const Results& r) {
    std::vector<std::string> found;
    for (const std::string& target : {r.pivot, r.factor, r.rank}) {
        const std::filesystem::path path(target);
        const std::string stem = path.filename().string();
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
            const std::string name = entry.path().filename().string();
            // Matching the beginning finds names such as "G_2_held.tmp12.0", but "P_2_held" would
            // also match "P_2_held2". Data-set names used with the same file count should
            // therefore not begin with one another.
            if (name.compare(0, stem.size(), stem) == 0) found.push_back(name);
        }
    }
    return found;
}

void removeResults(const Results& r) {
    // leftovers() has finished its listing before anything is deleted. remove_all also takes a
    // directory that a test put in the place of a result file.
    for (const std::string& name : leftovers(r))
        std::filesystem::remove_all(std::filesystem::path(kernelDir()) / name);
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> values;
    size_t start = 0;
    for (size_t space; (space = text.find(' ', start)) != std::string::npos; start = space + 1)
        values.push_back(text.substr(start, space - start));
    // "3 1 " gives "3" and "1", while "3 1" gives "3" and "1<no closing space>", so a comparison
    // with the plain values fails.
    if (start != text.size()) values.push_back(text.substr(start) + "<no closing space>");
    return values;
}

std::vector<std::string> writeDescriptors(const TempDir& dir, const std::vector<int32_t>& counts,
                                          int32_t m) {
    std::vector<std::string> texts;
    // Runs on across the files: with counts {4, 3} and m = 3, file 2 begins with point 4, the line
    // "4 9 1". A count of 0 writes an empty file.
    int32_t g = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        std::string body;
        for (int32_t j = 0; j < counts[i]; ++j, ++g) {
            body += std::to_string(g);
            for (int32_t f = 1; f < m; ++f) body += " " + std::to_string((g * 7 + f * 3) % 11);
            body += "\n";
        }
        char name[48];
        std::snprintf(name, sizeof name, "img%03zu_sift_data", i + 1);
        dir.write(name, body);
        texts.push_back(body);
    }
    return texts;
}

int openDescriptors() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    // A successful count is never negative, so -1 marks the failure.
    if (fds == nullptr) return -1;
    while (const dirent* e = readdir(fds))
        if (e->d_name[0] != '.') ++count;
    closedir(fds);
    return count - 1;  // the listing's own descriptor
}

}  // namespace tess::test

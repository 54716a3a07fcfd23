#include "publication_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "file_digest.h"
#include "temp_registry.h"

namespace tess {
namespace {

// Records name each file's bytes by its size and XXH3-128 (fileCheck);
// those of version 1, which a kill may have left behind an earlier build,
// by its size and SHA-256 (fileDigest), and are still completed.
constexpr const char* kHeader = "tess publication record 2";
constexpr const char* kHeaderSha256 = "tess publication record 1";

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    return path.substr(folderOf(path).size());
}

// One file of a record: names within the record's folder.
struct Entry {
    std::string temporary;
    std::string target;
    int64_t bytes = 0;
    std::string digest;   // hexadecimal
    bool sha256 = false;  // a version 1 record's
};

// A name as its length, a colon and its bytes, so that any byte may appear.
void appendName(std::string& out, const std::string& name) {
    out += std::to_string(name.size());
    out += ':';
    out += name;
}

bool readName(std::istream& in, std::string& name) {
    size_t length = 0;
    if (!(in >> length) || in.get() != ':' || length > 4096) return false;
    name.resize(length);
    return static_cast<bool>(in.read(name.data(), static_cast<std::streamsize>(length)));
}

// The entries of the record text, false when it is not a whole record.
bool parseRecord(const std::string& text, std::vector<Entry>& entries) {
    std::istringstream in(text);
    std::string line;
    size_t count = 0;
    if (!std::getline(in, line) || (line != kHeader && line != kHeaderSha256) || !(in >> count) ||
        count > 64)
        return false;
    const bool sha256 = line == kHeaderSha256;
    const size_t digits = sha256 ? 64 : 32;
    for (size_t i = 0; i < count; ++i) {
        Entry e;
        e.sha256 = sha256;
        if (!(in >> e.bytes >> e.digest) || e.digest.size() != digits || in.get() != ' ' ||
            !readName(in, e.temporary) || in.get() != ' ' || !readName(in, e.target))
            return false;
        entries.push_back(std::move(e));
    }
    std::string end;
    return static_cast<bool>(in >> end) && end == "end" && !entries.empty();
}

// True when path can be read and holds the bytes of the entry.
bool holds(const std::string& path, const Entry& e) {
    try {
        if (e.sha256) return fileDigest(path) == FileDigest{e.bytes, e.digest};
        return fileCheck(path) == FileCheck{e.bytes, e.digest};
    } catch (const std::runtime_error&) {
        return false;  // gone or unreadable: not the file recorded
    }
}

std::string quotedList(const std::vector<std::string>& paths) {
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) out += (i == 0 ? "'" : ", '") + paths[i] + "'";
    return out;
}

}  // namespace

std::string publicationRecordPath(const std::string& firstTarget) {
    return firstTarget + ".intent";  // recordedTarget reads it back
}

bool recordedTarget(std::string_view name, std::string& target) {
    constexpr std::string_view kSuffix = ".intent";
    if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return false;
    target = std::string(name.substr(0, name.size() - kSuffix.size()));
    return true;
}

bool isPublicationRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    return std::getline(in, line) && line == kHeader;
}

bool inOneFolder(const std::vector<AtomicFile*>& files) {
    for (const AtomicFile* f : files)
        if (folderOf(f->path()) != folderOf(files.front()->path()) ||
            folderOf(f->temporaryPath()) != folderOf(f->path()))
            return false;
    return !files.empty();
}

PublicationRecord::PublicationRecord(const std::vector<AtomicFile*>& files)
    : path_(publicationRecordPath(files.at(0)->path())) {
    std::string text = std::string(kHeader) + "\n" + std::to_string(files.size()) + "\n";
    for (const AtomicFile* f : files) {
        FileCheck d;
        try {
            const std::optional<FileCheck> written = f->writtenCheck();
            d = written ? *written : fileCheck(f->temporaryPath());
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("cannot write result file '" + f->path() + "': " + e.what());
        }
        text += std::to_string(d.bytes) + " " + d.xxh128 + " ";
        appendName(text, nameOf(f->temporaryPath()));
        text += ' ';
        appendName(text, nameOf(f->path()));
        text += '\n';
    }
    text += "end\n";
    AtomicFile record(path_);
    record.write(text);
    record.commit();
    slot_ = registerTemporary(path_.c_str());
    syncFolderOf(path_);
}

PublicationRecord::~PublicationRecord() {
    if (!kept_) ::unlink(path_.c_str());
    forgetTemporary(slot_);
}

std::string completeInterruptedPublication(const std::string& firstTarget) {
    const std::string record = publicationRecordPath(firstTarget);
    std::ifstream in(record, std::ios::binary);
    if (!in) return "";
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    const std::string folder = folderOf(record);
    std::vector<Entry> entries;
    if (!parseRecord(text, entries)) {
        ::unlink(record.c_str());
        return "removed the unreadable publication record '" + record + "'";
    }
    // Each file is either still under its temporary name, or renamed (the
    // target holds its bytes), or lost.
    std::vector<std::string> ready, renamed, lost, readyTargets;
    for (const Entry& e : entries) {
        const std::string temporary = folder + e.temporary, target = folder + e.target;
        if (holds(temporary, e)) {
            ready.push_back(temporary);
            readyTargets.push_back(target);
        } else if (holds(target, e)) {
            renamed.push_back(target);
        } else {
            lost.push_back(target);
        }
    }
    std::string note;
    if (lost.empty()) {
        for (size_t i = 0; i < ready.size(); ++i) {
            if (std::rename(ready[i].c_str(), readyTargets[i].c_str()) != 0)
                throw std::runtime_error("cannot complete the publication recorded in '" + record +
                                         "': " + std::generic_category().message(errno));
            note += (i == 0 ? "completed an interrupted publication: renamed '" : ", '") +
                    ready[i] + "' to '" + readyTargets[i] + "'";
        }
        syncFolderOf(record);
    } else {
        for (const std::string& temporary : ready) ::unlink(temporary.c_str());
        // With nothing renamed yet the earlier files are all as they were.
        if (!renamed.empty()) {
            lost.insert(lost.end(), readyTargets.begin(), readyTargets.end());
            note = quotedList(lost) + (lost.size() == 1 ? " is" : " are") +
                   " stale: an interrupted publication replaced " + quotedList(renamed) +
                   " but the new " + (lost.size() == 1 ? "file is" : "files are") +
                   " lost; removed the record '" + record + "'";
        }
    }
    ::unlink(record.c_str());
    syncFolderOf(record);
    return note;
}

}  // namespace tess

/*
 * Starts a program in a child process with its output sent to files, then waits for it and reads
 * those files back. startChild does the fork and all the set-up between fork and exec, and collect
 * turns the ended child into an Outcome. StartedProgram holds the process id and the folder of the
 * output files between the two, and runProgram is simply a start followed at once by finish().
 */
#include "process_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"

namespace tess::test {

namespace fs = std::filesystem;

namespace {

// Forks and execs program with its streams set up; returns the child's id.
int startChild(const std::string& program, const std::vector<std::string>& args,
               const fs::path& workDir, const RunOptions& options, const fs::path& outPath,
               const fs::path& errPath) {
    // The pointers refer to the strings of program and args, which must stay unchanged until
    // execv. The program's path itself is argv[0].
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string stdoutPath =
        options.stdoutPath.empty() ? outPath.string() : options.stdoutPath;

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before chdir, so a relative stdoutPath counts from the caller's
        // folder, while a relative program path is looked up from workDir by execv.
        if (in < 0 || out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.closedStdout) close(1);
        for (int fd = 3; fd < 1024; ++fd) close(fd);  // nothing of ours beyond the streams
        // Set only after the streams are open, so a low limit cannot stop those opens. openFiles
        // 64 with openFilesSoft 16 gives a soft limit of 16 and a hard one of 64; openFilesSoft
        // alone has no effect.
        if (options.openFiles >= 0) {
            const rlim_t hard = static_cast<rlim_t>(options.openFiles);
            const rlimit limit{
                options.openFilesSoft >= 0 ? static_cast<rlim_t>(options.openFilesSoft) : hard,
                hard};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        }
        if (options.fileSize >= 0) {
            const rlim_t size = static_cast<rlim_t>(options.fileSize);
            const rlimit limit{size, size};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        // putenv keeps the pointer and does not copy, so the strings must live until execv; those
        // in options.env do.
        for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
        // The group has to change first, because a process that has given up root may no longer
        // set it.
        if (options.user >= 0 && (setgid(options.user) != 0 || setuid(options.user) != 0))
            _exit(126);
        // Returns only on failure, which the caller then sees as status 127.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

Outcome collect(int pid, const fs::path& outPath, const fs::path& errPath) {
    Outcome result;
    int wstatus = 0;
    // A failed fork, a failed wait or an end by a signal leaves the status at -1.
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

}  // namespace

Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& workDir, const RunOptions& options) {
    StartedProgram started(program, args, workDir, options);
    return started.finish();
}

// streams_ is declared before pid_ and so is built first; startChild needs its folder for the two
// paths. Swapping the members would break this.
StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& workDir, const RunOptions& options)
    : pid_(startChild(program, args, workDir, options, streams_.path() / "stdout",
                      streams_.path() / "stderr")) {}

StartedProgram::~StartedProgram() {
    // finish() has set pid_ to -1, so a program already collected is not signalled again.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the child, so no zombie stays and it has ended before streams_ is destroyed.
    waitpid(pid_, nullptr, 0);
}

bool StartedProgram::waitStopped() {
    int wstatus = 0;
    // WUNTRACED makes waitpid return for a stopped child as well as for an ended one.
    return pid_ > 0 && waitpid(pid_, &wstatus, WUNTRACED) == pid_ && WIFSTOPPED(wstatus);
}

Outcome StartedProgram::finish() {
    const Outcome result = collect(pid_, streams_.path() / "stdout", streams_.path() / "stderr");
    // Marks the child as collected, for the destructor and for waitStopped().
    pid_ = -1;
    return result;
}

Outcome runTessbatch(const std::vector<std::string>& args, const fs::path& workDir,
                     const RunOptions& options) {
    return runProgram(options.hooked ? HOOKED_TESSBATCH_PATH : TESSBATCH_PATH, args, workDir,
                      options);
}

std::string tessbatchPath() {
    return TESSBATCH_PATH;
}

std::string hookedTessbatchPath() {
    return HOOKED_TESSBATCH_PATH;
}

}  // namespace tess::test

/*
 * Starts the running executable again through posix_spawn, with its standard output sent into a
 * pipe that the parent reads to the end before it collects the exit status.
 */
#include "child_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vxhls_bench {

bool run_self(const std::vector<std::string>& args, const std::vector<std::string>& environment,
              std::string* output) {
    output->clear();
    std::vector<std::string> argv_text{"/proc/self/exe"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_text, which must not change until the spawn is done; env_text
    // below is held for the same reason.
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text(environment);
    std::vector<char*> envp;
    // Added entries go ahead of the inherited ones, so a lookup that takes the first match, as
    // glibc's getenv does, sees the new value.
    for (std::string& entry : env_text) envp.push_back(entry.data());
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, read would never report the end of the output.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        return false;
    }
    char buffer[4096];
    // Emptied before waitpid: a child with more output than the pipe holds would otherwise block
    // while the parent waited for it.
    for (;;) {
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got > 0) {
            output->append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also gives false; the output read so far stays in `output`.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vxhls_bench

/*
 * Starts a cross tool as a child process with this process's environment and waits for it, turning
 * any failure to start, to wait or to succeed into a PackError.
 */
#include "run_tool.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "pack_error.h"

extern char** environ;

void run_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid;
    const int error = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (error != 0) throw PackError("cannot run " + argv[0] + ": " + strerror(error));
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error gives up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw PackError("lost track of " + argv[0] + ": " + strerror(errno));
    }
    // A tool that a signal ended fails in the same way as one that exits with a nonzero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw PackError(argv[0] + " failed");
}

/*
 * Starts programs with posix_spawnp and, for runsProgram, waits for their exit status.
 */
#include "support/SpawnedProgram.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <utility>

extern char** environ;

namespace quorlane::test {

pid_t spawnProgram(std::vector<std::string> args) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // The argument array must end in a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool runsProgram(std::vector<std::string> args) {
    const pid_t pid = spawnProgram(std::move(args));
    int status = 0;
    // Checking the pid first matters: waitpid with -1 would wait for any child of this process.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace quorlane::test

/*
 * Runs bindfs as a child process and treats the mount as ready once it shows in this process's
 * mount table. The constructor polls until either the mount appears or the child ends, and records
 * a problem in the second case. The destructor then undoes a successful mount.
 */
#include "support/StallableMount.hpp"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quorlane::test {

StallableMount::StallableMount(const std::filesystem::path& behind, const std::filesystem::path& onTop) : onTop_(onTop) {
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
        problem_ = "bindfs is not installed";
        return;
    }
    std::filesystem::create_directories(behind);
    std::filesystem::create_directories(onTop);
    daemon_ = ::fork();
    // execlp returns only on failure; _exit then ends the child before it can run on into the
    // parent's code, and the polling loop sees it end.
    if (daemon_ == 0) {
        ::execlp("bindfs", "bindfs", "-f", behind.c_str(), onTop.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A daemon that ends cannot mount here.
    for (;;) {
        if (mounted()) return;
        int status = 0;
        if (daemon_ < 0 || ::waitpid(daemon_, &status, WNOHANG) != 0) {
            daemon_ = -1;
            problem_ = "bindfs cannot mount here (no FUSE?)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

StallableMount::~StallableMount() {
    if (daemon_ <= 0) return;
    // A stopped process doesn't act on SIGTERM until it is continued, so without this the waitpid
    // below would block.
    go();
    ::umount2(onTop_.c_str(), MNT_DETACH);
    ::kill(daemon_, SIGTERM);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
}

void StallableMount::stall() { ::kill(daemon_, SIGSTOP); }

void StallableMount::go() { ::kill(daemon_, SIGCONT); }

bool StallableMount::mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    // The spaces around the path keep /tmp/a from matching /tmp/ab.
    for (std::string line; std::getline(table, line);)
        if (line.find(" " + onTop_.string() + " ") != std::string::npos) return true;
    return false;
}

}  // namespace quorlane::test

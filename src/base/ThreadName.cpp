/*
 * Names the calling thread and weakens its claim on the processor; failed system calls are ignored
 * and not reported.
 */
#include "base/ThreadName.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorlane {

void setCurrentThreadName(std::string_view name) {
    std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

void lowerCurrentThreadPriority() {
    constexpr int backgroundNice = 10;
    const auto thread = static_cast<id_t>(::gettid());
    // -1 is also a valid nice value, so only errno, cleared first, tells a failure.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current < backgroundNice) (void)::setpriority(PRIO_PROCESS, thread, backgroundNice);
}

void idleCurrentThreadPriority() {
    constexpr int weakestNice = 19;
    const auto thread = static_cast<pid_t>(::gettid());
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), weakestNice);
    // SCHED_IDLE accepts only a static priority of 0, which the zeroed struct gives.
    const sched_param none{};
    (void)::sched_setscheduler(thread, SCHED_IDLE, &none);
}

}  // namespace quorlane

#include "platform/accessibility/AtspiThread.hpp"

#include <atspi/atspi.h>
#include <dlfcn.h>

#include <atomic>
#include <future>

#include "base/Log.hpp"
#include "base/ThreadName.hpp"

namespace quorlane {

namespace {

using ConnectionSetup = void (*)(DBusConnection*, GMainContext*);

// The AT-SPI thread's context once it runs; before that, libatspi's own choice stands.
std::atomic<GMainContext*> atspiThreadContext{nullptr};
std::atomic<int> atspiConnectionsRedirected{0};

ConnectionSetup librarySetup() {
    static const auto setup = reinterpret_cast<ConnectionSetup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    return setup;
}

}  // namespace

}  // namespace quorlane

// libatspi (2.46) attaches the direct connections it opens to applications to the default GLib
// context whatever atspi_set_main_context said, and atspi_init does the same with the bus. Qt's
// loop runs that context on the GUI thread, which would then read and dispatch them beside the
// AT-SPI thread, and moving them afterwards races with that dispatch. The library calls this
// exported function through its symbol table, so this definition takes its place for the whole
// process and puts every connection on the AT-SPI thread's context from the start.
extern "C" __attribute__((visibility("default"))) void atspi_dbus_connection_setup_with_g_main(
    DBusConnection* connection, GMainContext* context) {
    using namespace quorlane;
    const auto setup = librarySetup();
    if (setup == nullptr) return;
    GMainContext* own = atspiThreadContext.load();
    if (own != nullptr) {
        atspiConnectionsRedirected.fetch_add(1);
        setup(connection, own);
        return;
    }
    setup(connection, context);
}

namespace quorlane {

AtspiThread& AtspiThread::shared() {
    // Never destroyed: the thread may still sit in a D-Bus call when the process exits.
    static auto* thread = new AtspiThread();
    return *thread;
}

AtspiThread::AtspiThread() : thread_([this](std::stop_token stop) { loop(stop); }) {}

AtspiThread::~AtspiThread() {
    thread_.request_stop();
    if (GMainContext* own = atspiThreadContext.load()) g_main_context_wakeup(own);
}

int AtspiThread::connectionsKept() const { return atspiConnectionsRedirected.load(); }

void AtspiThread::run(const std::function<void()>& work) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        work();
        return;
    }
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back([&task] { task(); });
    }
    // Before the thread made its context, it takes the queue before it first waits.
    if (GMainContext* own = atspiThreadContext.load()) g_main_context_wakeup(own);
    done.get();
}

void AtspiThread::runQueued() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void AtspiThread::loop(std::stop_token stop) {
    setCurrentThreadName("q.atspi");
    GMainContext* own = g_main_context_new();
    g_main_context_acquire(own);
    atspiThreadContext.store(own);
    // Its idle source for deferred signals goes here too.
    atspi_set_main_context(own);
    atspi_init();
    atspi_set_timeout(methodTimeoutMilliseconds, 2 * methodTimeoutMilliseconds);
    if (atspiConnectionsRedirected.load() == 0)
        Log::accessibility().warn(
            "libatspi's connections could not be kept on the AT-SPI thread; they are read where the library put them");
    std::stop_callback wake(stop, [own] { g_main_context_wakeup(own); });
    while (!stop.stop_requested()) {
        runQueued();
        // Bus signals and replies libatspi waits for asynchronously, until work or a stop wakes it.
        g_main_context_iteration(own, TRUE);
    }
}

}  // namespace quorlane

#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorlane::test {

// A real HTTP server on 127.0.0.1 at a port of its own, for exchanges a user's machine would
// have with a local model server. Register routes on `routes()` before `start()`; the
// destructor stops the server and waits for its handlers. Declare it after everything its
// handlers use: a request the client gave up on (a time-out, a cancel) can still be in a
// handler when the test ends, and it must not outlive what it touches.
class LocalHTTPServer {
public:
    LocalHTTPServer();
    ~LocalHTTPServer();
    LocalHTTPServer(const LocalHTTPServer&) = delete;
    LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

    httplib::Server& routes() { return server_; }
    void start();
    int port() const { return port_; }
    // "http://<host>:<port><path>"; "localhost" reaches the same server under another host name.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A one-way gate between a test and a server handler: `wait` blocks until `open`. Waits give up
// after a long bound so that a broken test fails instead of hanging.
class Gate {
public:
    // Notifies under the lock: a waiter that returns may destroy the gate at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return open_; });
    }
    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace quorlane::test

#include "LocalHTTPServer.hpp"

#include <stdexcept>

namespace quorlane::test {

LocalHTTPServer::LocalHTTPServer() {
    // One request per connection: the server closes each connection after its reply, so stopping
    // never waits on an idle kept-alive one. The keep-alive time-out also bounds the wait for a
    // new connection's first request (it ends as soon as the request comes), so it must not be 0:
    // that drops any connection whose request comes more than 10 ms after the connect, which a
    // loaded machine often does. Only a client that connects and then hangs makes stop() wait.
    server_.set_keep_alive_max_count(1);
    server_.set_keep_alive_timeout(20);
}

LocalHTTPServer::~LocalHTTPServer() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

void LocalHTTPServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket already accepts connections; this only makes sure stop() will find it running.
    while (!server_.is_running()) std::this_thread::yield();
}

std::string LocalHTTPServer::url(std::string_view path, std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

}  // namespace quorlane::test

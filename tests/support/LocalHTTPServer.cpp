#include "LocalHTTPServer.hpp"

#include <stdexcept>

namespace quorlane::test {

LocalHTTPServer::LocalHTTPServer() {
    // No keep-alive wait, so that stopping the server never waits on idle connections.
    server_.set_keep_alive_timeout(0);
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

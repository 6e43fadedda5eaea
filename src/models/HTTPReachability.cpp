/*
 * Probes an endpoint with one blocking GET through the shared transport and judges it by the
 * status alone.
 */
#include "models/HTTPReachability.hpp"

#include "net/HTTPTransport.hpp"

namespace quorlane {

TransportHTTPReachability::TransportHTTPReachability(std::shared_ptr<HTTPTransport> transport,
                                                     std::chrono::duration<double> timeout)
    : transport_(std::move(transport)), timeout_(timeout) {}

bool TransportHTTPReachability::reachable(const ParsedURL& url, std::stop_token stop) {
    if (!transport_) return false;
    HTTPRequest request;
    request.method = "GET";
    request.url = url.text;
    request.timeout = timeout_;
    const auto response = transport_->data(request, std::move(stop));
    // A 401 or 404 still proves that a server answers there, so both count; a 503 does not.
    return response && response->status >= 100 && response->status < 500;
}

}  // namespace quorlane

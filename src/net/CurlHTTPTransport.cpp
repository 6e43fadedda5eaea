#include "net/CurlHTTPTransport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "base/ParsedURL.hpp"
#include "base/Text.hpp"
#include "net/HTTPRedirect.hpp"

namespace quorlane {

namespace {

using namespace std::chrono_literals;

// How long one wait for the sockets lasts at most, so that time-outs are noticed on any clock.
constexpr auto pollSlice = 50ms;
constexpr double defaultTimeoutSeconds = 60.0;
// Text consumed from a line buffer is dropped once it passes this size.
constexpr std::size_t compactAfter = 64 * 1024;

// The one session every transport shares. Leaked on purpose: transfers may still run while
// static destructors do.
class SharedSession {
public:
    static SharedSession& instance() {
        static auto* session = new SharedSession();
        return *session;
    }
    CURLSH* share() const { return share_; }

    // A multi handle for one exchange, with the idle connections it keeps. libcurl cannot share
    // one connection cache between threads that use it at once, so each exchange borrows a multi
    // handle (and its cache) for itself alone and gives it back when it ends; the next exchange
    // to the same origin, on whatever thread, takes it up again and reuses its connection.
    CURLM* borrowMulti(const std::string& origin) {
        {
            std::lock_guard lock(poolMutex_);
            for (auto at = idle_.rbegin(); at != idle_.rend(); ++at) {
                if (at->origin != origin) continue;
                CURLM* multi = at->multi;
                idle_.erase(std::next(at).base());
                return multi;
            }
        }
        return curl_multi_init();
    }

    void returnMulti(std::string origin, CURLM* multi) {
        CURLM* evicted = nullptr;
        {
            std::lock_guard lock(poolMutex_);
            idle_.push_back({std::move(origin), multi});
            if (idle_.size() > maximumIdleMultis) {
                evicted = idle_.front().multi;
                idle_.erase(idle_.begin());
            }
        }
        if (evicted != nullptr) curl_multi_cleanup(evicted);
    }

private:
    // Idle multi handles kept at most; each holds a few connections.
    static constexpr std::size_t maximumIdleMultis = 24;

    struct IdleMulti {
        std::string origin;
        CURLM* multi;
    };

    SharedSession() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (share_ == nullptr) return;
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedSession::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedSession::unlock);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Connections are not put in the share: libcurl does not support one connection cache
        // used by concurrent threads. The pool of multi handles above reuses them instead.
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<SharedSession*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<SharedSession*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex poolMutex_;
    std::vector<IdleMulti> idle_;  // oldest first
};

// "scheme://host:port": the connections a multi handle keeps are most likely reused there.
std::string originKey(const ParsedURL& url) {
    return url.scheme + "://" + url.hostForURL() + ":" + (url.port ? std::to_string(*url.port) : std::string());
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A host that names this machine: a proxy would only carry such a request (and its key) away.
bool isLoopbackDestination(std::string_view hostText) {
    const std::string host = asciiLower(hostText);
    if (host == "localhost" || host.ends_with(".localhost") || host == "localhost.") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        if (std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr))) return true;
        // ::ffff:127.x.y.z
        static constexpr unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::equal(std::begin(mappedPrefix), std::end(mappedPrefix), std::begin(v6.s6_addr)) && v6.s6_addr[12] == 127;
    }
    return false;
}

// Whether this hop must go straight to the server whatever proxy the environment names: a
// request to this machine, and a key over plain http, which a proxy would read in clear.
// https through a proxy stays allowed: the proxy sees only a tunnel.
bool bypassesProxy(const HTTPRequest& request) {
    const auto url = ParsedURL::parse(request.url);
    if (!url) return true;
    if (isLoopbackDestination(url->host)) return true;
    return url->scheme == "http" && request.headers.contains("Authorization");
}

HTTPError curlError(CURLcode code) {
    if (code == CURLE_OPERATION_TIMEDOUT) return HTTPError::own(HTTPError::Code::timedOut);
    return HTTPError{"curl", static_cast<long>(code)};
}

bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Header fields and the method go onto the wire as written: a line break in one (say, in a key
// taken from the configuration) would add headers of its own.
bool isWellFormed(const HTTPRequest& request) {
    if (request.method.empty()) return false;
    for (char c : request.method)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    for (const auto& [name, value] : request.headers.fields()) {
        if (name.empty() || name.find(':') != std::string::npos || holdsControlCharacter(name) || holdsControlCharacter(value))
            return false;
        if (std::any_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\t'; })) return false;
    }
    return true;
}

std::chrono::nanoseconds idleLimit(std::chrono::duration<double> timeout) {
    double seconds = timeout.count();
    if (!std::isfinite(seconds) || seconds <= 0) seconds = defaultTimeoutSeconds;
    seconds = std::min(seconds, 1e9);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

std::string_view trimmedHeaderText(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// One exchange: the hops of its redirects and the reply of the last one. Used by one thread at
// a time.
class CurlExchange {
public:
    // With a receiver, the final reply's body goes to it instead of into memory.
    [[nodiscard]]
    static std::expected<std::unique_ptr<CurlExchange>, HTTPError> open(const HTTPRequest& request,
                                                                        std::shared_ptr<Clock> clock, std::stop_token stop,
                                                                        const HTTPBodyReceiver* receiver = nullptr) {
        auto original = ParsedURL::parse(request.url);
        if (!original || !isWellFormed(request)) return std::unexpected(HTTPError::own(HTTPError::Code::invalidRequest));
        std::unique_ptr<CurlExchange> exchange(new CurlExchange(request, std::move(*original), std::move(clock)));
        exchange->receiver_ = receiver;
        if (exchange->multi_ == nullptr) return std::unexpected(curlError(CURLE_OUT_OF_MEMORY));
        auto head = exchange->openHead(stop);
        if (!head) return std::unexpected(head.error());
        return exchange;
    }

    ~CurlExchange() {
        endHop();
        if (multi_ == nullptr) return;
        if (multiBroken_) curl_multi_cleanup(multi_);
        else SharedSession::instance().returnMulti(originKey(original_), multi_);
    }
    CurlExchange(const CurlExchange&) = delete;
    CurlExchange& operator=(const CurlExchange&) = delete;

    int status() const { return status_; }
    const HTTPHeaders& headers() const { return headers_; }
    const std::string& url() const { return request_.url; }
    std::string takeBody() { return std::move(body_); }

    // Hands the final head to the receiver once; false when the receiver refused it.
    bool deliverHead() {
        if (receiver_ == nullptr || headDelivered_) return !receiverStopped_;
        headDelivered_ = true;
        if (!receiver_->onResponse) return true;
        const HTTPResponse head{status_, request_.url, headers_, {}};
        if (!receiver_->onResponse(head)) receiverStopped_ = true;
        return !receiverStopped_;
    }

    // Reads the rest of the body.
    [[nodiscard]] std::expected<void, HTTPError> readToEnd(std::stop_token stop) {
        if (failure_) return std::unexpected(*failure_);
        auto pumped = pump(stop, [] { return false; });
        if (!pumped) return pumped;
        if (!transferDone_) return fail(HTTPError::own(HTTPError::Code::badServerResponse));
        return {};
    }

    [[nodiscard]] std::expected<std::optional<std::string>, HTTPError> nextLine(std::stop_token stop) {
        while (true) {
            if (failure_) return std::unexpected(*failure_);
            if (stop.stop_requested()) return fail(HTTPError::own(HTTPError::Code::cancelled));
            if (auto line = takeLine(false)) return line;
            if (transferDone_) {
                if (result_ != CURLE_OK) return fail(transferError());
                return takeLine(true);
            }
            auto pumped = pump(stop, [this] { return hasLineEnd(); });
            if (!pumped) return std::unexpected(pumped.error());
        }
    }

private:
    CurlExchange(const HTTPRequest& request, ParsedURL original, std::shared_ptr<Clock> clock)
        : request_(request),
          original_(std::move(original)),
          clock_(std::move(clock)),
          idleLimit_(idleLimit(request.timeout)),
          multi_(SharedSession::instance().borrowMulti(originKey(original_))) {}

    [[nodiscard]] std::expected<void, HTTPError> openHead(std::stop_token stop) {
        while (true) {
            if (auto started = startHop(); !started) return started;
            auto pumped = pump(stop, [this] { return headComplete_; });
            if (!pumped) return pumped;
            if (!headComplete_) return fail(HTTPError::own(HTTPError::Code::badServerResponse));
            if (!redirectLocation_) return {};
            if (receiver_ != nullptr && receiver_->onRedirect &&
                !receiver_->onRedirect(HTTPResponse{status_, request_.url, headers_, {}})) {
                receiverStopped_ = true;
                return fail(HTTPError::own(HTTPError::Code::receiverStopped));
            }
            if (hops_ >= HTTPRedirect::maximumHops) return fail(HTTPError::own(HTTPError::Code::tooManyRedirects));
            auto next = HTTPRedirect::nextRequest(request_, original_, status_, *redirectLocation_);
            if (!next) return fail(next.error());
            ++hops_;
            endHop();
            request_ = std::move(*next);
        }
    }

    [[nodiscard]] std::expected<void, HTTPError> startHop() {
        endHop();
        status_ = 0;
        headComplete_ = false;
        transferDone_ = false;
        result_ = CURLE_OK;
        pendingHeaders_ = {};
        headers_ = {};
        redirectLocation_.reset();
        body_.clear();
        consumed_ = 0;
        scanned_ = 0;
        lastProgress_ = 0;

        easy_ = curl_easy_init();
        if (easy_ == nullptr) return fail(curlError(CURLE_OUT_OF_MEMORY));
        if (auto code = curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str()); code != CURLE_OK)
            return fail(HTTPError::own(HTTPError::Code::invalidRequest));
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        // A proxy's CONNECT reply must not pass for the server's own head.
        curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (CURLSH* share = SharedSession::instance().share()) curl_easy_setopt(easy_, CURLOPT_SHARE, share);
        // An empty proxy overrides the proxy variables of the environment.
        if (bypassesProxy(request_)) curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::onWrite);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlExchange::onProgress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

        const auto& method = request_.method;
        if (method == "GET") {
            curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
        } else {
            if (method == "POST") curl_easy_setopt(easy_, CURLOPT_POST, 1L);
            else curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (method == "POST" || !request_.body.empty()) {
                curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
                curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.body.data());
            }
        }

        // "Expect:" keeps curl from waiting for a 100 Continue before larger bodies.
        headerList_ = curl_slist_append(headerList_, "Expect:");
        for (const auto& [name, value] : request_.headers.fields()) {
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList_ = curl_slist_append(headerList_, line.c_str());
        }
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail(curlError(CURLE_FAILED_INIT));
        lastActivity_ = clock_->now();
        rateWindowStart_ = lastActivity_;
        rateWindowBytes_ = receivedBytes_;
        return {};
    }

    void endHop() {
        if (easy_ != nullptr) {
            curl_multi_remove_handle(multi_, easy_);
            curl_easy_cleanup(easy_);
            easy_ = nullptr;
        }
        if (headerList_ != nullptr) {
            curl_slist_free_all(headerList_);
            headerList_ = nullptr;
        }
    }

    // Drives the transfer until `ready` holds or the transfer ends.
    [[nodiscard]] std::expected<void, HTTPError> pump(std::stop_token stop, const std::function<bool()>& ready) {
        if (failure_) return std::unexpected(*failure_);
        std::stop_callback wake(stop, [multi = multi_] { curl_multi_wakeup(multi); });
        // Time the consumer spent away from the transfer is not the server's idleness.
        noteActivity();
        while (true) {
            if (stop.stop_requested()) return fail(HTTPError::own(HTTPError::Code::cancelled));
            int running = 0;
            if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
                multiBroken_ = true;
                return fail(HTTPError{"curl.multi", static_cast<long>(code)});
            }
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
                    transferDone_ = true;
                    result_ = message->data.result;
                }
            }
            if (stop.stop_requested()) return fail(HTTPError::own(HTTPError::Code::cancelled));
            if (ready()) return {};
            if (transferDone_) {
                if (result_ != CURLE_OK) return fail(transferError());
                return {};
            }
            const auto idle = clock_->now() - lastActivity_;
            if (idle >= idleLimit_) return fail(HTTPError::own(HTTPError::Code::timedOut));
            if (tooSlow()) return fail(HTTPError::own(HTTPError::Code::tooSlow));
            const auto wait = std::min<std::chrono::nanoseconds>(idleLimit_ - idle, pollSlice);
            const auto waitMs = std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(wait).count());
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(waitMs), nullptr);
        }
    }

    std::unexpected<HTTPError> fail(HTTPError error) {
        failure_ = error;
        endHop();
        return std::unexpected(std::move(error));
    }

    void noteActivity() { lastActivity_ = clock_->now(); }

    // Judged window by window: a window that brought too few bytes ends the exchange; any other
    // starts the next one. Bytes move, so the idle limit alone never ends a trickle.
    bool tooSlow() {
        if (!request_.leastRate) return false;
        const auto& least = *request_.leastRate;
        const double seconds = least.window.count();
        if (!(least.bytesPerSecond > 0) || !(seconds > 0) || !std::isfinite(seconds)) return false;
        const auto now = clock_->now();
        if (std::chrono::duration<double>(now - rateWindowStart_).count() < seconds) return false;
        if (static_cast<double>(receivedBytes_ - rateWindowBytes_) < least.bytesPerSecond * seconds) return true;
        rateWindowStart_ = now;
        rateWindowBytes_ = receivedBytes_;
        return false;
    }

    HTTPError transferError() const {
        if (receiverStopped_) return HTTPError::own(HTTPError::Code::receiverStopped);
        auto error = curlError(result_);
        // Why the connection failed tells a refusal (the network works) from no route at all.
        if (result_ == CURLE_COULDNT_CONNECT && easy_ != nullptr) {
            long systemError = 0;
            if (curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &systemError) == CURLE_OK)
                error.systemError = static_cast<int>(systemError);
        }
        return error;
    }

    bool hasLineEnd() {
        const auto at = body_.find_first_of("\r\n", std::max(consumed_, scanned_));
        scanned_ = at == std::string::npos ? body_.size() : at;
        return at != std::string::npos;
    }

    // The next non-empty line; with `atEnd`, text without a line end counts as the last line.
    std::optional<std::string> takeLine(bool atEnd) {
        while (true) {
            const auto at = body_.find_first_of("\r\n", consumed_);
            std::string_view line;
            if (at == std::string::npos) {
                if (!atEnd || consumed_ >= body_.size()) {
                    compact();
                    return std::nullopt;
                }
                line = std::string_view(body_).substr(consumed_);
                consumed_ = body_.size();
            } else {
                line = std::string_view(body_).substr(consumed_, at - consumed_);
                consumed_ = at + 1;
            }
            if (line.empty()) continue;
            std::string out = Text::sanitizeUtf8(line);
            compact();
            return out;
        }
    }

    void compact() {
        if (consumed_ < compactAfter || consumed_ * 2 < body_.size()) return;
        body_.erase(0, consumed_);
        scanned_ = scanned_ > consumed_ ? scanned_ - consumed_ : 0;
        consumed_ = 0;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlExchange*>(user);
        const std::size_t length = size * count;
        self->noteActivity();
        if (self->headComplete_) return length;  // trailers
        const std::string_view line = trimmedHeaderText(std::string_view(data, length));
        if (line.starts_with("HTTP/")) {
            self->pendingHeaders_ = {};
            return length;
        }
        if (line.empty()) {
            long code = 0;
            curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {  // an interim 1xx head is followed by the real one
                self->status_ = static_cast<int>(code);
                self->headers_ = std::move(self->pendingHeaders_);
                self->headComplete_ = true;
                if (HTTPRedirect::isRedirectStatus(self->status_)) self->redirectLocation_ = self->headers_.value("Location");
            }
            return length;
        }
        if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0)
            self->pendingHeaders_.add(std::string(line.substr(0, colon)), std::string(trimmedHeaderText(line.substr(colon + 1))));
        return length;
    }

    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<CurlExchange*>(user);
        const std::size_t length = size * count;
        self->noteActivity();
        self->receivedBytes_ += static_cast<std::int64_t>(length);
        if (!self->headComplete_ || self->redirectLocation_) return length;
        if (self->receiver_ == nullptr) {
            self->body_.append(data, length);
            return length;
        }
        // A short count makes curl end the transfer with a write error.
        if (!self->deliverHead()) return 0;
        if (self->receiver_->onBytes && !self->receiver_->onBytes(std::string_view(data, length))) {
            self->receiverStopped_ = true;
            return 0;
        }
        return length;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* self = static_cast<CurlExchange*>(user);
        const curl_off_t moved = downloaded + uploaded;
        if (moved != self->lastProgress_) {
            self->lastProgress_ = moved;
            self->noteActivity();
        }
        return 0;
    }

    HTTPRequest request_;
    ParsedURL original_;
    std::shared_ptr<Clock> clock_;
    std::chrono::nanoseconds idleLimit_;
    CURLM* multi_ = nullptr;
    bool multiBroken_ = false;
    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    int hops_ = 0;

    // The current hop's reply.
    HTTPHeaders pendingHeaders_;
    HTTPHeaders headers_;
    int status_ = 0;
    bool headComplete_ = false;
    std::optional<std::string> redirectLocation_;
    bool transferDone_ = false;
    CURLcode result_ = CURLE_OK;
    std::string body_;
    std::size_t consumed_ = 0;  // bytes of body_ already handed out as lines
    std::size_t scanned_ = 0;   // bytes of body_ known to hold no line end

    MonotonicTime lastActivity_{};
    curl_off_t lastProgress_ = 0;
    std::int64_t receivedBytes_ = 0;  // body bytes of every hop
    MonotonicTime rateWindowStart_{};
    std::int64_t rateWindowBytes_ = 0;
    std::optional<HTTPError> failure_;

    const HTTPBodyReceiver* receiver_ = nullptr;
    bool headDelivered_ = false;
    bool receiverStopped_ = false;
};

OpenAIClientError clientError(const HTTPError& error, const std::stop_token& stop) {
    if (stop.stop_requested() || error.is(HTTPError::Code::cancelled)) return OpenAIClientError::cancelled();
    return OpenAIClientError::transport(error.domainAndCode());
}

class CurlLineStream final : public HTTPLineStream {
public:
    explicit CurlLineStream(std::unique_ptr<CurlExchange> exchange) : exchange_(std::move(exchange)) {}

    [[nodiscard]] std::expected<std::optional<std::string>, OpenAIClientError> nextLine(std::stop_token stop) override {
        if (failure_) return std::unexpected(*failure_);
        auto line = exchange_->nextLine(stop);
        if (line) return std::move(*line);
        failure_ = clientError(line.error(), stop);
        return std::unexpected(*failure_);
    }

private:
    std::unique_ptr<CurlExchange> exchange_;
    std::optional<OpenAIClientError> failure_;
};

}  // namespace

CurlHTTPTransport::CurlHTTPTransport(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    SharedSession::instance();
}

std::expected<HTTPResponse, HTTPError> CurlHTTPTransport::data(const HTTPRequest& request, std::stop_token stop) {
    auto exchange = CurlExchange::open(request, clock_, stop);
    if (!exchange) return std::unexpected(exchange.error());
    if (auto rest = (*exchange)->readToEnd(stop); !rest) return std::unexpected(rest.error());
    if (stop.stop_requested()) return std::unexpected(HTTPError::own(HTTPError::Code::cancelled));
    HTTPResponse response;
    response.status = (*exchange)->status();
    response.url = (*exchange)->url();
    response.headers = (*exchange)->headers();
    response.body = (*exchange)->takeBody();
    return response;
}

std::expected<HTTPResponse, HTTPError> CurlHTTPTransport::download(const HTTPRequest& request,
                                                                  const HTTPBodyReceiver& receiver, std::stop_token stop) {
    auto exchange = CurlExchange::open(request, clock_, stop, &receiver);
    if (!exchange) return std::unexpected(exchange.error());
    if (!(*exchange)->deliverHead()) return std::unexpected(HTTPError::own(HTTPError::Code::receiverStopped));
    if (auto rest = (*exchange)->readToEnd(stop); !rest) return std::unexpected(rest.error());
    if (stop.stop_requested()) return std::unexpected(HTTPError::own(HTTPError::Code::cancelled));
    HTTPResponse response;
    response.status = (*exchange)->status();
    response.url = (*exchange)->url();
    response.headers = (*exchange)->headers();
    return response;
}

std::expected<std::unique_ptr<HTTPLineStream>, OpenAIClientError> CurlHTTPTransport::lines(const HTTPRequest& request,
                                                                                         std::stop_token stop) {
    auto exchange = CurlExchange::open(request, clock_, stop);
    if (!exchange) return std::unexpected(clientError(exchange.error(), stop));
    const int status = (*exchange)->status();
    if (status < 200 || status > 299) return std::unexpected(OpenAIClientError::http(status));
    return std::make_unique<CurlLineStream>(std::move(*exchange));
}

}  // namespace quorlane

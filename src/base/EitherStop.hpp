#pragma once

#include <stop_token>

namespace quorlane {

// A stop requested as soon as either of two is: work that answers both its caller and the owner
// of the thread it runs on (a task group that is stopping) watches one token.
class EitherStop {
public:
    EitherStop(const std::stop_token& first, const std::stop_token& second)
        : first_(first, Request{&source_}), second_(second, Request{&source_}) {}
    EitherStop(const EitherStop&) = delete;
    EitherStop& operator=(const EitherStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }

private:
    struct Request {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    // Declared before the callbacks, which may request it while they are made.
    std::stop_source source_;
    std::stop_callback<Request> first_;
    std::stop_callback<Request> second_;
};

}  // namespace quorlane

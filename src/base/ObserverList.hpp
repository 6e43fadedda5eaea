#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace quorlane {

// The views watching one observable model: each gets a token to stop watching with. Notifying
// walks a copy, so an observer may add or remove observers. One thread (the model's).
class ObserverList {
public:
    std::size_t add(std::function<void()> observer) {
        const std::size_t token = next_++;
        observers_.emplace_back(token, std::move(observer));
        return token;
    }
    void remove(std::size_t token) {
        std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
    }
    void notify() const {
        const auto observers = observers_;
        for (const auto& [token, observer] : observers) observer();
    }

private:
    std::vector<std::pair<std::size_t, std::function<void()>>> observers_;
    std::size_t next_ = 0;
};

}  // namespace quorlane

/*
 * Keeps undelivered takes in a deque: new ones join at the back, the oldest leaves at the front,
 * and one whose delivery failed returns there under the same id.
 */
#include "dictation/KeptTakes.hpp"

#include <algorithm>
#include <utility>

#include "base/Text.hpp"

namespace quorlane {

std::optional<std::uint64_t> KeptTakes::keep(std::string text, InjectStrategy injectStrategy) {
    if (Text::isBlank(text)) return std::nullopt;
    // The increment comes first, so the first id is 1; a refused blank uses none up.
    takes_.push_back(Take{++lastId_, std::move(text), injectStrategy});
    return lastId_;
}

std::optional<KeptTakes::Take> KeptTakes::takeOldest() {
    if (takes_.empty()) return std::nullopt;
    auto take = std::move(takes_.front());
    takes_.pop_front();
    return take;
}

void KeptTakes::putBack(Take take) {
    // Already listed: a second copy would be handed back twice.
    if (std::ranges::find(takes_, take.id, &Take::id) != takes_.end()) return;
    takes_.push_front(std::move(take));
}

bool KeptTakes::release(std::uint64_t id) {
    return std::erase_if(takes_, [id](const Take& take) { return take.id == id; }) > 0;
}

std::vector<std::string> KeptTakes::texts() const {
    std::vector<std::string> out;
    out.reserve(takes_.size());
    for (const auto& take : takes_) out.push_back(take.text);
    return out;
}

}  // namespace quorlane

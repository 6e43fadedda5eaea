/*
 * Collects the paths of values that fell back, with a per-thread pointer to the innermost Scope
 * linking decoders to whoever listens. Within extends that Scope's position and its destructor
 * cuts it back, so these objects must end in reverse order of creation, on the thread that made
 * them.
 */
#include "base/JsonFallbacks.hpp"

#include <algorithm>

namespace quorlane::JsonFallbacks {

namespace {

// One per thread, so decoding on one thread never sees another's Scope.
thread_local Scope* currentFallbackScope = nullptr;

}  // namespace

Scope::Scope() : outer_(currentFallbackScope) { currentFallbackScope = this; }

Scope::~Scope() { currentFallbackScope = outer_; }

Within::Within(std::string_view key) : scope_(currentFallbackScope) {
    if (!scope_) return;
    restore_ = scope_->position_.size();
    scope_->position_ = joined(scope_->position_, key);
}

Within::Within(std::size_t index) : scope_(currentFallbackScope) {
    if (!scope_) return;
    restore_ = scope_->position_.size();
    scope_->position_ += "[" + std::to_string(index) + "]";
}

Within::~Within() {
    // Cutting to the old length is enough because `joined` only appends: "speechToText.api" goes
    // from 16 characters back to 12, "speechToText".
    if (scope_) scope_->position_.resize(restore_);
}

void record(std::string_view relativePath) {
    Scope* scope = currentFallbackScope;
    if (!scope) return;
    std::string path = joined(scope->position_, relativePath);
    if (std::find(scope->paths_.begin(), scope->paths_.end(), path) == scope->paths_.end())
        scope->paths_.push_back(std::move(path));
}

std::string joined(std::string_view path, std::string_view member) {
    if (path.empty()) return std::string(member);
    if (member.empty()) return std::string(path);
    std::string out(path);
    if (member.front() != '[') out += '.';
    out += member;
    return out;
}

}  // namespace quorlane::JsonFallbacks

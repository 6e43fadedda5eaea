/*
 * Holds each take's source under one mutex until it is claimed or pushed out by newer takes.
 */
#include "dictation/TakeSources.hpp"

#include <utility>

namespace quorlane {

void TakeSources::record(std::uint64_t take, Source source) {
    std::lock_guard lock(mutex_);
    sources_[take] = std::move(source);
    if (take > newest_) newest_ = take;
    while (sources_.size() > kept) sources_.erase(sources_.begin());
}

std::optional<TakeSources::Source> TakeSources::claim(std::uint64_t take) {
    std::lock_guard lock(mutex_);
    auto found = sources_.find(take);
    if (found == sources_.end()) return std::nullopt;
    Source source = std::move(found->second);
    sources_.erase(found);
    return source;
}

bool TakeSources::pressedSince(std::uint64_t take) const {
    std::lock_guard lock(mutex_);
    // newest_ outlives claims and evictions, so this works after the take's entry is gone: with
    // newest_ 7, take 5 gives true, take 7 false.
    return newest_ > take;
}

}  // namespace quorlane

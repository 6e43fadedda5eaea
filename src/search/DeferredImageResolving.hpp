#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/UUID.hpp"

namespace quorlane {

// Turns a deferred image handle into encoded image bytes.
class DeferredImageResolving {
public:
    virtual ~DeferredImageResolving() = default;
    virtual std::optional<std::vector<std::uint8_t>> imageData(const UUID& id) = 0;
};

}  // namespace quorlane

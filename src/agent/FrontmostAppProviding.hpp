#pragma once

#include <optional>
#include <string>

namespace quorlane {

// The identity of the frontmost application, or none.
class FrontmostAppProviding {
public:
    virtual ~FrontmostAppProviding() = default;
    virtual std::optional<std::string> frontmostBundleID() = 0;
};

}  // namespace quorlane

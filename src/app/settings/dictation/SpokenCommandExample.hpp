#pragma once

#include <string>

namespace quorlane {

// Something a person can say, and what then happens.
struct SpokenCommandExample {
    std::string spoken;
    std::string result;

    std::string id() const { return spoken + " -> " + result; }
    bool operator==(const SpokenCommandExample&) const = default;
};

}  // namespace quorlane

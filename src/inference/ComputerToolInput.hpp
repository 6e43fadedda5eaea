#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// One computer action as a model wrote it, before its coordinates are mapped. Decoding is
// tolerant: numbers may come as strings and coordinates as text ("512,384", "(512 384)").
struct ComputerToolInput {
    std::string action;
    std::optional<std::vector<double>> coordinate;
    std::optional<std::vector<double>> startCoordinate;
    std::optional<std::string> text;
    std::optional<std::string> scrollDirection;
    std::optional<std::int64_t> scrollAmount;
    std::optional<double> duration;
    std::optional<std::string> zone;
    std::optional<bool> pressEnter;

    // None when "action" is missing or not a string, or the value is not an object; every other
    // key that does not fit is ignored.
    static std::optional<ComputerToolInput> fromJson(const nlohmann::json& value);

    bool operator==(const ComputerToolInput&) const = default;
};

}  // namespace quorlane

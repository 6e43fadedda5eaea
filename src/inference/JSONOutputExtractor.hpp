#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// Finds the JSON objects in a model's free-form reply.
namespace JSONOutputExtractor {

// Every top-level object of the text (balanced braces outside strings), in the order they
// close. The pieces are not checked to be valid JSON; an object left open at the end is dropped.
std::vector<std::string> objects(std::string_view text);

// Runs `tryDecode` on each object of the text that parses as JSON, in order, until a second one
// decodes. True when exactly one did.
bool decodesExactlyOnce(std::string_view text, const std::function<bool(const nlohmann::json&)>& tryDecode);

// The single object of the text that decodes as T (through T::fromJson); none when no object
// does, or when two do (the answer would be ambiguous).
template <class T>
std::optional<T> decodeUnique(std::string_view text) {
    std::optional<T> candidate;
    const bool unique = decodesExactlyOnce(text, [&](const nlohmann::json& object) {
        auto decoded = T::fromJson(object);
        if (!decoded) return false;
        if (!candidate) candidate = std::move(*decoded);
        return true;
    });
    if (!unique) return std::nullopt;
    return candidate;
}

}  // namespace JSONOutputExtractor

}  // namespace quorlane

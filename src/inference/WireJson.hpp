#pragma once

// Coding helpers shared by the inference wire types; include from .cpp files only.

#include <optional>
#include <string_view>
#include <utility>

#include "base/Json.hpp"

namespace quorlane::wire_json {

// A missing key or a null leaves the field absent; a present value must decode.
template <class T>
void readOptional(JsonObjectReader& reader, std::string_view key, std::optional<T>& out) {
    if (!reader.has(key)) return;
    T value{};
    reader.strict(key, value);
    if (!reader.error()) out = std::move(value);
}

}  // namespace quorlane::wire_json

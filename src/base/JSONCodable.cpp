/*
 * Moves a JSON document between text, the nlohmann tree and the variant that JSONCodable holds.
 * Reading goes from text through the parser's tree to `convert`, which recurses and gives up at
 * the first value it cannot take; writing goes back through `toJson` to `dumpJson`. The depth
 * limit is checked on reading alone, so the walks over a built value recurse as deep as that value
 * is nested.
 */
#include "base/JSONCodable.hpp"

#include <cmath>
#include <limits>

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// `depth` is 0 for the root and grows by one inside each array or object, so a value at depth 512
// still converts and one at 513 fails.
[[nodiscard]] std::expected<JSONCodable, JsonDecodeError> convert(const nlohmann::json& value, int depth) {
    if (depth > JSONCodable::maximumDepth) return std::unexpected(JsonDecodeError{"", "nesting is too deep"});
    switch (value.type()) {
        case nlohmann::json::value_t::null: return JSONCodable::null();
        case nlohmann::json::value_t::boolean: return JSONCodable::boolean(value.get<bool>());
        case nlohmann::json::value_t::number_integer: return JSONCodable::integer(value.get<std::int64_t>());
        // The parser yields non-negative whole numbers as unsigned, so a plain 5 arrives here.
        // 9223372036854775807 still becomes an integer; 9223372036854775808 becomes a double,
        // which can round the low digits of such large values.
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return JSONCodable::integer(static_cast<std::int64_t>(u));
            return JSONCodable::number(static_cast<double>(u));
        }
        case nlohmann::json::value_t::number_float: return JSONCodable::number(value.get<double>());
        case nlohmann::json::value_t::string: return JSONCodable::string(value.get<std::string>());
        case nlohmann::json::value_t::array: {
            JSONCodable::Array out;
            out.reserve(value.size());
            for (std::size_t i = 0; i < value.size(); ++i) {
                auto element = convert(value[i], depth + 1);
                // The path grows from the inside out as the recursion unwinds: a failure in
                // element 2 under the key "tools" is first "[2]", then "tools[2]".
                if (!element) return std::unexpected(element.error().within("[" + std::to_string(i) + "]"));
                out.push_back(std::move(*element));
            }
            return JSONCodable::array(std::move(out));
        }
        case nlohmann::json::value_t::object: {
            JSONCodable::Object out;
            for (const auto& [key, member] : value.items()) {
                auto element = convert(member, depth + 1);
                if (!element) return std::unexpected(element.error().within(key));
                out.emplace(key, std::move(*element));
            }
            return JSONCodable::object(std::move(out));
        }
        default: return std::unexpected(JsonDecodeError{"", "unsupported JSON value"});
    }
}

}  // namespace

std::optional<JSONCodable> JSONCodable::parse(std::string_view text) {
    auto parsed = parseJson(Text::sanitizeUtf8(text));
    if (!parsed) return std::nullopt;
    // Too deep a nesting ends as nullopt too, without its reason; `fromJson` hands the error on.
    auto converted = convert(*parsed, 0);
    if (!converted) return std::nullopt;
    return std::move(*converted);
}

std::expected<JSONCodable, JsonDecodeError> JSONCodable::fromJson(const nlohmann::json& value) { return convert(value, 0); }

nlohmann::json JSONCodable::toJson() const {
    return std::visit(
        [](const auto& payload) -> nlohmann::json {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Array>) {
                // Starting from an explicit array keeps an empty one as [], since a default
                // nlohmann value is null.
                nlohmann::json out = nlohmann::json::array();
                for (const auto& element : payload) out.push_back(element.toJson());
                return out;
            } else if constexpr (std::is_same_v<T, Object>) {
                nlohmann::json out = nlohmann::json::object();
                for (const auto& [key, element] : payload) out[key] = element.toJson();
                return out;
            } else {
                // The payload's C++ type picks the JSON type, so integer 1 prints as 1 and number
                // 1.0 as 1.0.
                return nlohmann::json(payload);
            }
        },
        value_);
}

std::string JSONCodable::dump() const { return dumpJson(toJson()); }

bool JSONCodable::containsNonFiniteNumber() const {
    if (const auto* d = get<double>()) return !std::isfinite(*d);
    if (const auto* a = get<Array>()) {
        for (const auto& element : *a)
            if (element.containsNonFiniteNumber()) return true;
    }
    if (const auto* o = get<Object>()) {
        for (const auto& [key, element] : *o)
            if (element.containsNonFiniteNumber()) return true;
    }
    return false;
}

}  // namespace quorlane

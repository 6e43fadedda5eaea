#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// Any one JSON document, for JSON that is passed through without a fixed type (tool definitions
// sent to a model server). Whole numbers that fit 64 bits read as integers, other numbers as
// doubles; `integer(1)` and `number(1.0)` are different values.
class JSONCodable {
public:
    using Array = std::vector<JSONCodable>;
    using Object = std::map<std::string, JSONCodable>;
    // Alternatives in case order: bool, int, double, string, array, object, null.
    using Value = std::variant<bool, std::int64_t, double, std::string, Array, Object, std::nullptr_t>;

    // Deeper documents are refused when read: the conversion recurses.
    static constexpr int maximumDepth = 512;

    JSONCodable() : value_(nullptr) {}

    static JSONCodable boolean(bool value) { return JSONCodable(Value(std::in_place_index<0>, value)); }
    static JSONCodable integer(std::int64_t value) { return JSONCodable(Value(std::in_place_index<1>, value)); }
    static JSONCodable number(double value) { return JSONCodable(Value(std::in_place_index<2>, value)); }
    static JSONCodable string(std::string value) { return JSONCodable(Value(std::in_place_index<3>, std::move(value))); }
    static JSONCodable array(Array value) { return JSONCodable(Value(std::in_place_index<4>, std::move(value))); }
    static JSONCodable object(Object value) { return JSONCodable(Value(std::in_place_index<5>, std::move(value))); }
    static JSONCodable null() { return JSONCodable(); }

    const Value& value() const { return value_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value_);
    }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }

    // The document in the text's bytes (invalid UTF-8 replaced first); none when it does not read.
    static std::optional<JSONCodable> parse(std::string_view text);
    // Fails with "unsupported JSON value" for values JSON text cannot hold (binary).
    [[nodiscard]] static std::expected<JSONCodable, JsonDecodeError> fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    // Compact JSON text; a non-finite double is written as null.
    std::string dump() const;

    // Whether a NaN or an infinity sits anywhere in the value (JSON cannot spell them).
    bool containsNonFiniteNumber() const;

    // By case and payload; doubles with floating-point equality; objects as maps.
    bool operator==(const JSONCodable& other) const { return value_ == other.value_; }

private:
    explicit JSONCodable(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace quorlane

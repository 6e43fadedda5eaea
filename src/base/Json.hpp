#pragma once

// Heavy header (nlohmann/json): include it in .cpp files; headers use JsonFwd.hpp.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "base/JsonFallbacks.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// How a decoder reads one JSON value into T. Types with
// `static std::expected<T, JsonDecodeError> fromJson(const nlohmann::json&)` work out of the box.
template <class T, class = void>
struct JsonCodec;

template <class T>
[[nodiscard]] std::expected<T, JsonDecodeError> decodeJson(const nlohmann::json& value) {
    return JsonCodec<T>::decode(value);
}

template <>
struct JsonCodec<bool> {
    [[nodiscard]] static std::expected<bool, JsonDecodeError> decode(const nlohmann::json& v) {
        if (!v.is_boolean()) return std::unexpected(JsonDecodeError::typeMismatch("a boolean", v));
        return v.get<bool>();
    }
};

template <>
struct JsonCodec<std::string> {
    [[nodiscard]] static std::expected<std::string, JsonDecodeError> decode(const nlohmann::json& v) {
        if (!v.is_string()) return std::unexpected(JsonDecodeError::typeMismatch("a string", v));
        return v.get<std::string>();
    }
};

template <>
struct JsonCodec<double> {
    [[nodiscard]] static std::expected<double, JsonDecodeError> decode(const nlohmann::json& v) {
        if (!v.is_number()) return std::unexpected(JsonDecodeError::typeMismatch("a number", v));
        return v.get<double>();
    }
};

// Integers accept any number that is integral and in range ("60" and "60.0"), like the
// decoders that wrote the files we read.
template <class I>
struct JsonCodec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    [[nodiscard]] static std::expected<I, JsonDecodeError> decode(const nlohmann::json& v) {
        if (v.is_number_integer()) {
            if (v.is_number_unsigned()) {
                auto u = v.get<std::uint64_t>();
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
            } else {
                auto s = v.get<std::int64_t>();
                if (std::in_range<I>(s)) return static_cast<I>(s);
            }
            return std::unexpected(JsonDecodeError{"", "number out of range"});
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            // max() rounds up when converted to double, so the upper bound is exclusive: max + 1.
            const double upper = std::ldexp(1.0, std::numeric_limits<I>::digits);
            if (std::isfinite(d) && std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
                d < upper)
                return static_cast<I>(d);
            return std::unexpected(JsonDecodeError{"", "number is not an integer in range"});
        }
        return std::unexpected(JsonDecodeError::typeMismatch("an integer", v));
    }
};

template <NamedEnum E>
struct JsonCodec<E> {
    [[nodiscard]] static std::expected<E, JsonDecodeError> decode(const nlohmann::json& v) {
        if (!v.is_string()) return std::unexpected(JsonDecodeError::typeMismatch("a string", v));
        if (auto e = enumFromName<E>(v.get_ref<const std::string&>())) return *e;
        return std::unexpected(JsonDecodeError{"", "unknown value \"" + v.get<std::string>() + "\""});
    }
};

template <class T>
struct JsonCodec<T, std::void_t<decltype(T::fromJson(std::declval<const nlohmann::json&>()))>> {
    [[nodiscard]] static std::expected<T, JsonDecodeError> decode(const nlohmann::json& v) { return T::fromJson(v); }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    [[nodiscard]] static std::expected<std::vector<T>, JsonDecodeError> decode(const nlohmann::json& v) {
        if (!v.is_array()) return std::unexpected(JsonDecodeError::typeMismatch("an array", v));
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            JsonFallbacks::Within at(i);
            auto element = JsonCodec<T>::decode(v[i]);
            if (!element) return std::unexpected(element.error().within("[" + std::to_string(i) + "]"));
            out.push_back(std::move(*element));
        }
        return out;
    }
};

// decodeJson for the member `key` (or "[i]") of the value being decoded, so the fallbacks inside
// it are recorded under its path.
template <class T>
[[nodiscard]] std::expected<T, JsonDecodeError> decodeJsonMember(std::string_view key, const nlohmann::json& value) {
    JsonFallbacks::Within at(key);
    return decodeJson<T>(value);
}

// Decodes an array element by element, leaving out each element that does not decode, so one
// bad entry costs only itself. `dropped(index, error)` hears of every element left out, and the
// element is recorded as a fallback (relative to the value being decoded, so callers mark the
// key with JsonFallbacks::Within). Fails only when `value` is not an array.
template <class T, class Dropped>
[[nodiscard]] std::expected<std::vector<T>, JsonDecodeError> decodeJsonArrayKeepingValid(const nlohmann::json& value,
                                                                             Dropped&& dropped) {
    if (!value.is_array()) return std::unexpected(JsonDecodeError::typeMismatch("an array", value));
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        auto element = decodeJsonMember<T>(index, value[i]);
        if (element) {
            out.push_back(std::move(*element));
        } else {
            JsonFallbacks::record(element.error().within(index).path);
            dropped(i, element.error());
        }
    }
    return out;
}

// Reads the keys of one JSON object with the configuration's decoding rules:
// - a missing key or a null always keeps the default already in the output;
// - strict(): a value of the wrong type fails the whole object (see error());
// - tolerant(): a value that does not decode keeps the default, and its path is recorded
//   (JsonFallbacks);
// - required(): a missing key fails the object too.
class JsonObjectReader {
public:
    // Fails when `value` is not an object.
    [[nodiscard]] static std::expected<JsonObjectReader, JsonDecodeError> open(const nlohmann::json& value);
    // The reader points into the value: it must outlive the reader.
    [[nodiscard]] static std::expected<JsonObjectReader, JsonDecodeError> open(nlohmann::json&& value) = delete;

    // The value under `key` when present and not null.
    const nlohmann::json* find(std::string_view key) const;
    bool has(std::string_view key) const { return find(key) != nullptr; }

    template <class T>
    void strict(std::string_view key, T& out) {
        if (error_) return;
        const auto* v = find(key);
        if (!v) return;
        auto decoded = decodeJsonMember<T>(key, *v);
        if (decoded) out = std::move(*decoded);
        else error_ = decoded.error().within(std::string(key));
    }

    template <class T>
    void tolerant(std::string_view key, T& out) {
        if (error_) return;
        const auto* v = find(key);
        if (!v) return;
        auto decoded = decodeJsonMember<T>(key, *v);
        if (decoded) out = std::move(*decoded);
        else JsonFallbacks::record(decoded.error().within(std::string(key)).path);
    }

    template <class T>
    void required(std::string_view key, T& out) {
        if (error_) return;
        auto it = object_->find(key);
        if (it == object_->end()) error_ = JsonDecodeError{std::string(key), "missing key"};
        else if (it->is_null()) error_ = JsonDecodeError{std::string(key), "null value"};
        else strict(key, out);
    }

    // Records a failure of the whole object (a check the helpers above cannot express).
    void fail(JsonDecodeError error) {
        if (!error_) error_ = std::move(error);
    }
    const std::optional<JsonDecodeError>& error() const { return error_; }

    // `result` when every strict key decoded, else the first error.
    template <class T>
    [[nodiscard]] std::expected<T, JsonDecodeError> finish(T result) const {
        if (error_) return std::unexpected(*error_);
        return result;
    }

private:
    explicit JsonObjectReader(const nlohmann::json& object) : object_(&object) {}
    const nlohmann::json* object_;
    std::optional<JsonDecodeError> error_;
};

// An optional key: missing or null leaves `out` as it is (absent); a present value must decode,
// else the whole object fails, as with strict().
template <class T>
void readOptional(JsonObjectReader& reader, std::string_view key, std::optional<T>& out) {
    if (reader.error()) return;
    const auto* v = reader.find(key);
    if (!v) return;
    auto decoded = decodeJsonMember<T>(key, *v);
    if (decoded) out = std::move(*decoded);
    else reader.fail(decoded.error().within(std::string(key)));
}

// A double as a JSON number that prints the way the files show it: whole numbers as integers
// ("60", not "60.0"), others as the shortest text that reads back the same.
nlohmann::json jsonNumber(double value);

template <NamedEnum E>
nlohmann::json jsonEnum(E value) {
    return std::string(enumName(value));
}

// Writes an optional value only when present, so readOptional reads it back as it was.
template <class T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (NamedEnum<T>) object[key] = jsonEnum(*value);
    else if constexpr (requires { value->toJson(); }) object[key] = value->toJson();
    else object[key] = *value;
}

// Parses JSON text; never throws.
[[nodiscard]] std::expected<nlohmann::json, JsonDecodeError> parseJson(std::string_view text);

// Parses a file the user may have edited by hand, where one bad value must not cost the rest:
// a string with invalid UTF-8 reads with U+FFFD in place of each ill-formed sequence, and a
// number too large for a double reads as null (so its key keeps its default). Each such place
// is recorded as a fallback (JsonFallbacks). Other malformed text still fails.
[[nodiscard]] std::expected<nlohmann::json, JsonDecodeError> parseJsonLeniently(std::string_view text);

// Serialises JSON; invalid UTF-8 in strings is replaced, never thrown on.
// indent < 0 gives compact output; object keys are sorted (nlohmann::json keeps them sorted).
std::string dumpJson(const nlohmann::json& value, int indent = -1);

}  // namespace quorlane

#include "base/Json.hpp"

namespace quorlane {

JsonDecodeError JsonDecodeError::typeMismatch(const char* expected, const nlohmann::json& found) {
    return JsonDecodeError{"", std::string("expected ") + expected + ", found " + found.type_name()};
}

JsonDecodeError JsonDecodeError::within(const std::string& key) const {
    if (path.empty()) return JsonDecodeError{key, message};
    if (path.front() == '[') return JsonDecodeError{key + path, message};
    return JsonDecodeError{key + "." + path, message};
}

std::string JsonDecodeError::describe() const { return path.empty() ? message : path + ": " + message; }

std::expected<JsonObjectReader, JsonDecodeError> JsonObjectReader::open(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(JsonDecodeError::typeMismatch("an object", value));
    return JsonObjectReader(value);
}

const nlohmann::json* JsonObjectReader::find(std::string_view key) const {
    auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
}

nlohmann::json jsonNumber(double value) {
    constexpr double limit = 9007199254740992.0;  // 2^53: every whole double below is exact
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < limit) {
        if (value == 0) return 0;  // also turns -0 into 0
        return static_cast<std::int64_t>(value);
    }
    return value;
}

std::expected<nlohmann::json, JsonDecodeError> parseJson(std::string_view text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(JsonDecodeError{"", "the data is not valid JSON"});
    return parsed;
}

std::string dumpJson(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorlane

#include "base/Json.hpp"

#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "base/Text.hpp"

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

namespace {

// Markers the lenient parse puts in the text and takes out of the parsed value again:
// noncharacters, which no settings text uses.
constexpr std::string_view lenientRepairedText = "\xEF\xB7\x90";     // U+FDD0, before a repaired string
constexpr std::string_view lenientOverflowedNumber = "\xEF\xB7\x91";  // U+FDD1, a whole string

// A number token that no double can hold (1e999): the parser refuses the whole text for it.
bool overflowsDouble(std::string_view token) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string text(token);
    char* end = nullptr;
    const double value = cLocale ? ::strtod_l(text.c_str(), &end, cLocale) : std::strtod(text.c_str(), &end);
    return end != text.c_str() && std::isinf(value);
}

// The text with the repairs of parseJsonLeniently made and marked; none when it needs none.
std::optional<std::string> markedRepairs(std::string_view text) {
    std::string out;
    bool repaired = false;
    std::size_t copied = 0;  // text before this offset is in `out` already
    auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
        out.append(text.substr(copied, from - copied));
        out.append(with);
        copied = to;
        repaired = true;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            if (end >= text.size()) break;  // unterminated: the parser reports it
            const std::string_view content = text.substr(i + 1, end - i - 1);
            if (!Text::isValidUtf8(content))
                replace(i + 1, end, std::string(lenientRepairedText) + Text::sanitizeUtf8(content));
            i = end + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
                ++end;
            if (overflowsDouble(text.substr(i, end - i)))
                replace(i, end, "\"" + std::string(lenientOverflowedNumber) + "\"");
            i = end;
        } else {
            ++i;
        }
    }
    if (!repaired) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// Takes the markers out again, recording the path of each repaired value. Values nested deeper
// than any settings file are left as they are.
void unmarkRepairs(nlohmann::json& value, const std::string& path, int depth) {
    if (depth > 64) return;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (text == lenientOverflowedNumber) {
            value = nullptr;
            JsonFallbacks::record(path);
        } else if (text.starts_with(lenientRepairedText)) {
            text.erase(0, lenientRepairedText.size());
            JsonFallbacks::record(path);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            unmarkRepairs(value[i], path + "[" + std::to_string(i) + "]", depth + 1);
    } else if (value.is_object()) {
        std::vector<std::string> repairedKeys;
        for (auto& [key, member] : value.items()) {
            if (key.starts_with(lenientRepairedText)) repairedKeys.push_back(key);
            else unmarkRepairs(member, JsonFallbacks::joined(path, key), depth + 1);
        }
        for (const auto& key : repairedKeys) {
            const std::string clean = key.substr(lenientRepairedText.size());
            JsonFallbacks::record(JsonFallbacks::joined(path, clean));
            nlohmann::json member = std::move(value[key]);
            value.erase(key);
            unmarkRepairs(member, JsonFallbacks::joined(path, clean), depth + 1);
            value[clean] = std::move(member);
        }
    }
}

}  // namespace

std::expected<nlohmann::json, JsonDecodeError> parseJsonLeniently(std::string_view text) {
    const auto marked = markedRepairs(text);
    if (!marked) return parseJson(text);
    auto parsed = parseJson(*marked);
    if (parsed) unmarkRepairs(*parsed, "", 0);
    return parsed;
}

std::string dumpJson(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorlane

#include "settings/ConfigurationDocument.hpp"

#include <algorithm>
#include <cstddef>
#include <expected>

#include "base/Json.hpp"
#include "base/JsonFallbacks.hpp"
#include "base/JsonTextChange.hpp"

namespace quorlane {

namespace {

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// "line L, column C" of a byte offset, both counted from 1 (columns in bytes).
std::string placeOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// What a parse error at `offset` most likely is, in the person's words, with its place.
std::string describeParseError(std::string_view text, std::size_t offset) {
    if (isBlank(text)) return "the file is empty";
    if (offset >= text.size()) return placeOf(text, text.size()) + ": the text ends too early (a missing } or ]?)";
    const char at = text[offset];
    if (at == '/' || at == '#') return placeOf(text, offset) + ": a comment (JSON has no comments)";
    if (at == '}' || at == ']') {
        std::size_t before = offset;
        while (before > 0 && std::string_view(" \t\r\n").find(text[before - 1]) != std::string_view::npos) --before;
        if (before > 0 && text[before - 1] == ',') return placeOf(text, before - 1) + ": a trailing comma";
    }
    return placeOf(text, offset) + ": unexpected text";
}

// Whether the text reads as a settings document, or where it does not.
std::expected<void, std::string> readability(std::string_view text) {
    try {
        if (!nlohmann::json::parse(text.begin(), text.end()).is_object())
            return std::unexpected("the file does not hold a JSON object ({ … })");
        return {};
    } catch (const nlohmann::json::exception& error) {
        // Invalid UTF-8 or a number beyond a double cost only their own value.
        if (auto lenient = parseJsonLeniently(text); lenient && lenient->is_object()) return {};
        const auto* parseError = dynamic_cast<const nlohmann::json::parse_error*>(&error);
        const std::size_t at = parseError && parseError->byte > 0 ? parseError->byte - 1 : 0;
        return std::unexpected(describeParseError(text, at));
    }
}

// The member a fallback path names, cut at its first index: a dropped list element costs the list.
std::vector<std::string> keysOf(const std::string& path) {
    std::vector<std::string> keys;
    std::string key;
    for (const char c : path) {
        if (c == '[') break;
        if (c == '.') {
            keys.push_back(std::move(key));
            key.clear();
        } else {
            key.push_back(c);
        }
    }
    if (!key.empty()) keys.push_back(std::move(key));
    return keys;
}

// Sets `into` at `keys` to what `from` holds there (removes it where `from` has nothing).
void takeValue(nlohmann::json& into, const nlohmann::json& from, const std::vector<std::string>& keys) {
    nlohmann::json* target = &into;
    const nlohmann::json* source = &from;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!target->is_object()) return;
        const nlohmann::json* next = nullptr;
        if (source && source->is_object())
            if (const auto found = source->find(keys[i]); found != source->end()) next = &*found;
        if (i + 1 == keys.size() || !next) {
            if (next) (*target)[keys[i]] = *next;
            else target->erase(keys[i]);
            return;
        }
        target = &(*target)[keys[i]];
        source = next;
    }
}

}  // namespace

std::optional<std::string> ConfigurationDocument::problem(std::string_view text) {
    auto readable = readability(text);
    if (!readable) return readable.error();
    return std::nullopt;
}

std::optional<ConfigurationDocument::Reading> ConfigurationDocument::read(std::string_view text,
                                                                          const Configuration& running) {
    if (!readability(text)) return std::nullopt;
    std::vector<std::string> fellBack;
    auto json = [&] {
        JsonFallbacks::Scope fallbacks;
        auto parsed = parseJsonLeniently(text);
        fellBack = fallbacks.paths();  // repaired strings and numbers
        return parsed;
    }();
    if (!json) return std::nullopt;
    const nlohmann::json runningJson = running.toJson();
    // Each value that does not decode is given the running one in the text's place and the text
    // decoded again, so that a section that fails as a whole for one value keeps the rest.
    for (const auto& path : fellBack)
        if (const auto keys = keysOf(path); !keys.empty()) takeValue(*json, runningJson, keys);
    std::optional<Configuration> decoded;
    for (int round = 0; round < 4; ++round) {
        JsonFallbacks::Scope fallbacks;
        auto configuration = Configuration::fromJson(*json);
        if (!configuration) return std::nullopt;
        decoded = std::move(*configuration);
        if (fallbacks.paths().empty()) break;
        for (const auto& path : fallbacks.paths()) {
            if (std::find(fellBack.begin(), fellBack.end(), path) == fellBack.end()) fellBack.push_back(path);
            if (const auto keys = keysOf(path); !keys.empty()) takeValue(*json, runningJson, keys);
        }
    }
    Configuration validated = decoded->validated();
    const bool clamped = validated != *decoded;
    return Reading{std::move(validated), std::move(fellBack), clamped};
}

std::optional<std::string> ConfigurationDocument::withChange(std::string_view text, const Configuration& before,
                                                             const Configuration& after) {
    if (!readability(text)) return std::nullopt;
    const nlohmann::json from = before.toJson();
    const nlohmann::json to = after.toJson();
    if (from == to) return std::string(text);  // no change of the program's: not a byte moves
    return JsonTextChange::applied(text, from, to);
}

std::string ConfigurationDocument::fresh(const Configuration& configuration) {
    return dumpJson(configuration.toJson(), 2) + "\n";
}

}  // namespace quorlane

#include "settings/ConfigurationDocument.hpp"

#include <algorithm>
#include <cstddef>
#include <expected>

#include "base/Json.hpp"
#include "base/JsonFallbacks.hpp"

namespace quorlane {

namespace {

using Ordered = nlohmann::ordered_json;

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

// The text as an ordered document (keys in the person's order), or where it cannot be read.
std::expected<Ordered, std::string> parseDocument(std::string_view text) {
    try {
        Ordered document = Ordered::parse(text.begin(), text.end());
        if (!document.is_object()) return std::unexpected("the file does not hold a JSON object ({ … })");
        return document;
    } catch (const nlohmann::json::exception& error) {
        // Invalid UTF-8 or a number beyond a double cost only their own value.
        if (auto lenient = parseJsonLeniently(text); lenient && lenient->is_object())
            return Ordered::parse(dumpJson(*lenient));
        const auto* parseError = dynamic_cast<const nlohmann::json::parse_error*>(&error);
        const std::size_t at = parseError && parseError->byte > 0 ? parseError->byte - 1 : 0;
        return std::unexpected(describeParseError(text, at));
    }
}

Ordered ordered(const nlohmann::json& value) { return Ordered::parse(dumpJson(value)); }

bool keysSorted(const Ordered& object) {
    const std::string* previous = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (previous && it.key() < *previous) return false;
        previous = &it.key();
    }
    return true;
}

// Puts a key the object lacks in: in sorted place when its keys are sorted, else at the end.
void insertKey(Ordered& object, const std::string& key, Ordered value) {
    if (!keysSorted(object)) {
        object[key] = std::move(value);
        return;
    }
    Ordered out = Ordered::object();
    bool placed = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!placed && key < it.key()) {
            out[key] = std::move(value);
            placed = true;
        }
        out[it.key()] = std::move(it.value());
    }
    if (!placed) out[key] = std::move(value);
    object = std::move(out);
}

// Makes in `document` the change from `before` to `after`; what the change does not touch stays.
void applyChange(Ordered& document, const nlohmann::json& before, const nlohmann::json& after) {
    if (!document.is_object() || !after.is_object()) {
        if (before != after) document = ordered(after);
        return;
    }
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& base = before.is_object() ? before : none;
    for (auto it = base.begin(); it != base.end(); ++it)
        if (!after.contains(it.key())) document.erase(it.key());  // cleared by the program
    for (auto it = after.begin(); it != after.end(); ++it) {
        const auto was = base.find(it.key());
        if (was != base.end() && *was == it.value()) continue;  // not the program's change
        if (!document.contains(it.key())) {
            insertKey(document, it.key(), ordered(it.value()));
            continue;
        }
        applyChange(document[it.key()], was != base.end() ? *was : nlohmann::json(), it.value());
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
    auto document = parseDocument(text);
    if (!document) return document.error();
    return std::nullopt;
}

std::optional<ConfigurationDocument::Reading> ConfigurationDocument::read(std::string_view text,
                                                                          const Configuration& running) {
    if (!parseDocument(text)) return std::nullopt;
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
    auto document = parseDocument(text);
    if (!document) return std::nullopt;
    const nlohmann::json from = before.toJson();
    const nlohmann::json to = after.toJson();
    if (from == to) return std::string(text);  // no change of the program's: not a byte moves
    applyChange(*document, from, to);
    return document->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string ConfigurationDocument::fresh(const Configuration& configuration) {
    return dumpJson(configuration.toJson(), 2) + "\n";
}

}  // namespace quorlane

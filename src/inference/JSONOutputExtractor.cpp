#include "inference/JSONOutputExtractor.hpp"

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane::JSONOutputExtractor {

// The scan looks at bytes. Every character that matters ({ } " \) is ASCII, and in UTF-8 no
// byte of a longer sequence can be mistaken for one, so a combining mark after a quote or a
// brace never hides it.
std::vector<std::string> objects(std::string_view text) {
    std::vector<std::string> found;
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth == 0) {
            if (c == '{') {
                depth = 1;
                inString = false;
                escaped = false;
                start = i;
            }
            continue;
        }
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) {
                found.emplace_back(text.substr(start, i - start + 1));
                depth = 0;
                inString = false;
                escaped = false;
            } else {
                --depth;
            }
        }
    }
    return found;
}

bool decodesExactlyOnce(std::string_view text, const std::function<bool(const nlohmann::json&)>& tryDecode) {
    int decodedCount = 0;
    for (const auto& object : objects(text)) {
        auto json = parseJson(Text::sanitizeUtf8(object));
        if (!json || !tryDecode(*json)) continue;
        if (++decodedCount == 2) return false;
    }
    return decodedCount == 1;
}

}  // namespace quorlane::JSONOutputExtractor

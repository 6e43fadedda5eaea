/*
 * Cuts streamed text into lines and decodes each into a piece of the answer. Text gathers in a
 * buffer that outlives the call; feed passes every complete line to contentDelta, which strips the
 * prefix, parses the JSON and lets firstDelta pick the text. The end line carries no piece and
 * only sets a flag. A line without a usable piece gives an empty optional, and the loop goes on
 * with the next one.
 */
#include "net/OpenAISSEParser.hpp"

#include <array>

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// Horizontal tab and the space separators (general category Zs), in UTF-8. Line feeds and
// carriage returns are not among them.
constexpr std::array<std::string_view, 18> blanks = {
    "\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Passes repeat until neither end changes, because one pass tries the blanks in table order: for a
// space followed by a tab, the first pass removes the space and only the second the tab. The
// result is a view into the caller's text.
std::string_view trimmed(std::string_view text) {
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        for (auto blank : blanks) {
            if (text.starts_with(blank)) {
                text.remove_prefix(blank.size());
                changed = true;
            }
            if (text.ends_with(blank)) {
                text.remove_suffix(blank.size());
                changed = true;
            }
        }
    }
    return text;
}

constexpr std::string_view dataPrefix = "data:";
constexpr std::string_view endLine = "data: [DONE]";

// A chunk decodes only when every choice has a "delta" object whose "content" is missing,
// null or a string; any other shape yields nothing.
std::optional<std::string> firstDelta(const nlohmann::json& chunk) {
    if (!chunk.is_object()) return std::nullopt;
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array()) return std::nullopt;
    std::optional<std::string> first;
    bool isFirst = true;
    for (const auto& choice : *choices) {
        if (!choice.is_object()) return std::nullopt;
        const auto delta = choice.find("delta");
        if (delta == choice.end()) return std::nullopt;
        auto reader = JsonObjectReader::open(*delta);
        if (!reader) return std::nullopt;
        std::optional<std::string> content;
        readOptional(*reader, "content", content);
        if (reader->error()) return std::nullopt;
        // Only the first choice counts, yet the loop goes on, so a malformed later choice still
        // voids the chunk.
        if (isFirst) first = std::move(content);
        isFirst = false;
    }
    return first;
}

}  // namespace

std::optional<std::string> OpenAISSEParser::contentDelta(std::string_view line) {
    line = trimmed(line);
    if (!line.starts_with(dataPrefix)) return std::nullopt;
    // Trimming again makes the space after the colon optional.
    const std::string_view payload = trimmed(line.substr(dataPrefix.size()));
    if (payload.empty() || payload == "[DONE]") return std::nullopt;
    auto chunk = parseJson(Text::sanitizeUtf8(payload));
    if (!chunk) return std::nullopt;
    return firstDelta(*chunk);
}

std::vector<std::string> OpenAISSEParser::feed(std::string_view text) {
    std::vector<std::string> pieces;
    buffer_.append(text);
    std::size_t lineStart = 0;
    // Skips what earlier calls searched: with 7 bytes held back, the search starts at 7 while the
    // line still starts at 0.
    std::size_t searchFrom = scanned_;
    while (true) {
        const std::size_t feedAt = buffer_.find('\n', searchFrom);
        if (feedAt == std::string::npos) break;
        std::string_view line(buffer_.data() + lineStart, feedAt - lineStart);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto piece = contentDelta(line)) pieces.push_back(std::move(*piece));
        if (trimmed(line) == endLine) isDone_ = true;
        lineStart = feedAt + 1;
        searchFrom = lineStart;
    }
    // Erased only after the loop, since each line is a view into the buffer.
    buffer_.erase(0, lineStart);
    scanned_ = buffer_.size();
    return pieces;
}

}  // namespace quorlane

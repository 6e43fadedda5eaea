#include "FuzzEntryPoints.hpp"

#include <chrono>
#include <string_view>
#include <vector>

#include "kit/inference/JSONOutputExtractor.hpp"
#include "kit/support/FakeStreamingTransport.hpp"
#include "kit/support/JSONCodable.hpp"
#include "kit/support/Json.hpp"
#include "kit/support/OpenAICompatibleClient.hpp"
#include "kit/support/OpenAISSEParser.hpp"
#include "kit/support/Utf8.hpp"

namespace quorlane::fuzz {

namespace {

struct Reply {
    std::string transcript;
    static std::expected<Reply, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto reader = JsonObjectReader::open(value);
        if (!reader) return std::unexpected(reader.error());
        Reply out;
        reader->required("transcript", out.transcript);
        return reader->finish(out);
    }
};

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::optional<std::string> eventStreamParser(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    OpenAISSEParser whole;
    const auto wholePieces = whole.feed(text);
    // The same text in pieces whose length the first byte picks gives the same answer.
    OpenAISSEParser pieces;
    std::vector<std::string> piecewise;
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 17;
    for (std::size_t at = 0; at < size; at += step)
        for (auto& piece : pieces.feed(text.substr(at, step))) piecewise.push_back(std::move(piece));
    if (piecewise != wholePieces) return "pieces differ when the text is fed in parts";
    if (pieces.isDone() != whole.isDone()) return "the end line is seen only in one way of feeding";
    for (const auto& piece : wholePieces)
        if (!isValidUtf8(piece)) return "a piece is not valid UTF-8";

    for (const auto& line : split(text, '\n')) {
        auto piece = OpenAISSEParser::contentDelta(line);
        if (piece && !isValidUtf8(*piece)) return "a line's piece is not valid UTF-8";
    }

    // The client over the same text as transport lines.
    auto transport = std::make_shared<FakeStreamingTransport>(split(text, '\n'), FakeHTTPTransport::Reply{"", 200});
    OpenAICompatibleClient client(*ParsedURL::parse("https://example.invalid/v1"), std::nullopt, std::chrono::seconds(1), transport);
    auto streamed = client.streamedText("m", {}, 1, 0, std::nullopt);
    if (!streamed) return "a scripted stream failed";
    if (!isValidUtf8(*streamed)) return "streamed text is not valid UTF-8";
    return std::nullopt;
}

std::optional<std::string> jsonOutputExtractor(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::size_t searchFrom = 0;
    for (const auto& object : JSONOutputExtractor::objects(text)) {
        if (object.size() < 2 || object.front() != '{' || object.back() != '}') return "an object is not braced";
        const auto at = text.find(object, searchFrom);
        if (at == std::string_view::npos) return "objects are not in text order or overlap";
        searchFrom = at + object.size();
        const auto again = JSONOutputExtractor::objects(object);
        if (again.size() != 1 || again.front() != object) return "an object does not scan as itself";
    }

    auto reply = JSONOutputExtractor::decodeUnique<Reply>(text);
    if (reply && !isValidUtf8(reply->transcript)) return "a decoded text is not valid UTF-8";

    if (auto value = JSONCodable::parse(text); value && !value->containsNonFiniteNumber()) {
        auto again = JSONCodable::parse(value->dump());
        if (!again || !(*again == *value)) return "a JSON value does not read back as itself";
    }
    return std::nullopt;
}

}  // namespace quorlane::fuzz

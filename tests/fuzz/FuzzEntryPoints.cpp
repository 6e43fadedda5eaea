/*
 * Turns raw fuzzer bytes into input for the program's text parsers and checks rules that must hold
 * for whatever they return. Each entry point gives nullopt when the rules held, or a short
 * sentence naming the first one that broke. Input that a parser rejects counts as a pass; what
 * gets checked is a result that was accepted. Several entry points send the same bytes down more
 * than one route, whole and in pieces or through two decoders, and compare the answers or hold
 * them to the same limits. The bytes are viewed in place, so the caller's buffer must outlive the
 * call.
 */
#include "FuzzEntryPoints.hpp"

#include <chrono>
#include <string_view>
#include <vector>

#include "agent/ScreenInventoryAddressing.hpp"
#include "base/JSONCodable.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"
#include "rewrite/TranscriptPostProcessor.hpp"
#include "rewrite/TranscriptRewriteWireText.hpp"
#include "dictation/VoiceCommandParser.hpp"
#include "inference/ComputerUseToolDecoder.hpp"
#include "inference/adapters/HoloAgentLoopAdapter.hpp"
#include "inference/JSONActionExtractor.hpp"
#include "inference/JSONOutputExtractor.hpp"
#include "agent/KeyChordParser.hpp"
#include "net/OpenAICompatibleClient.hpp"
#include "net/OpenAISSEParser.hpp"
#include "support/FakeStreamingTransport.hpp"

namespace quorlane::fuzz {

namespace fuzz_FuzzEntryPoints {

// The smallest type `decodeUnique` can be asked for: one required string. The result of `required`
// is not looked at here; `finish` decides between the value and an error, so it has to come after
// the field is read.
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

// Keeps empty parts, so n separators always give n + 1 parts: "a\n" gives "a" and "", and empty
// text gives one empty part.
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
using namespace fuzz_FuzzEntryPoints;

// Runs the same text through the parser whole, the parser in pieces, the single-line function and
// finally the client, from the innermost layer outwards.
std::optional<std::string> eventStreamParser(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    OpenAISSEParser whole;
    const auto wholePieces = whole.feed(text);
    // The same text in pieces whose length the first byte picks gives the same answer.
    OpenAISSEParser pieces;
    std::vector<std::string> piecewise;
    // The step lies between 1 and 17: a first byte of 100 leaves 15 and gives 16. Empty input has
    // no first byte to read, hence the separate case. Taking the step from the data keeps a
    // failing input repeatable.
    const std::size_t step = size == 0 ? 1 : 1 + data[0] % 17;
    for (std::size_t at = 0; at < size; at += step)
        for (auto& piece : pieces.feed(text.substr(at, step))) piecewise.push_back(std::move(piece));
    // Compares the lists and not the joined text, so a piece broken at a different place also
    // counts as a difference.
    if (piecewise != wholePieces) return "pieces differ when the text is fed in parts";
    if (pieces.isDone() != whole.isDone()) return "the end line is seen only in one way of feeding";
    for (const auto& piece : wholePieces)
        if (!Text::isValidUtf8(piece)) return "a piece is not valid UTF-8";

    for (const auto& line : split(text, '\n')) {
        auto piece = OpenAISSEParser::contentDelta(line);
        if (piece && !Text::isValidUtf8(*piece)) return "a line's piece is not valid UTF-8";
    }

    // The client over the same text as transport lines.
    auto transport = std::make_shared<FakeStreamingTransport>(split(text, '\n'), FakeHTTPTransport::Reply{"", 200});
    OpenAICompatibleClient client(*ParsedURL::parse("https://example.invalid/v1"), std::nullopt, std::chrono::seconds(1), transport);
    auto streamed = client.streamedText("m", {}, 1, 0, std::nullopt);
    // A body that is neither events nor one plain completion is a malformed reply; nothing else
    // may fail on a transport that delivered every line.
    if (!streamed && streamed.error().kind != OpenAIClientError::Kind::malformedResponse)
        return "a scripted stream failed";
    // A malformed reply is an accepted outcome and ends here, before `streamed` is dereferenced.
    if (!streamed) return std::nullopt;
    if (!Text::isValidUtf8(*streamed)) return "streamed text is not valid UTF-8";
    return std::nullopt;
}

std::optional<std::string> jsonOutputExtractor(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Moves past each object once it is found. In "{}{}" the first is found at 0 and the search
    // resumes at 2; without that, the second would match the first again and an overlap would go
    // unnoticed.
    std::size_t searchFrom = 0;
    for (const auto& object : JSONOutputExtractor::objects(text)) {
        if (object.size() < 2 || object.front() != '{' || object.back() != '}') return "an object is not braced";
        const auto at = text.find(object, searchFrom);
        if (at == std::string_view::npos) return "objects are not in text order or overlap";
        searchFrom = at + object.size();
        // Scanning a found object alone must give just that object, so one nested inside it may
        // not be listed as well.
        const auto again = JSONOutputExtractor::objects(object);
        if (again.size() != 1 || again.front() != object) return "an object does not scan as itself";
    }

    auto reply = JSONOutputExtractor::decodeUnique<Reply>(text);
    if (reply && !Text::isValidUtf8(reply->transcript)) return "a decoded text is not valid UTF-8";

    // JSON has no way to write infinity or NaN, so values holding them are left out of the round
    // trip.
    if (auto value = JSONCodable::parse(text); value && !value->containsNonFiniteNumber()) {
        auto again = JSONCodable::parse(value->dump());
        if (!again || !(*again == *value)) return "a JSON value does not read back as itself";
    }
    return std::nullopt;
}

// Reads the same bytes as a bare JSON action, as a named tool call and as a Holo step, and holds
// what each decodes to the same limits.
std::optional<std::string> agentActionDecoder(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CoordinateMapping mapping{ModelCoordinateSpace::imagePixels(), AgentObservation::testStub()};
    // Edges count as inside, so 0 and 1000 both pass. A drag needs both ends inside; kinds not
    // named here pass.
    const auto inScreen = [](const AgentAction& action) {
        const auto inside = [](Point p) { return p.x >= 0 && p.x <= 1000 && p.y >= 0 && p.y <= 1000; };
        if (const auto* click = action.get<AgentAction::Click>()) return inside(click->at);
        if (const auto* drag = action.get<AgentAction::Drag>()) return inside(drag->from) && inside(drag->to);
        if (const auto* move = action.get<AgentAction::MoveMouse>()) return inside(move->to);
        return true;
    };
    // Both ends are allowed: a wait of 0 or 5000 ms passes, while a scroll of 0 is reported.
    const auto bounded = [](const AgentAction& action) {
        if (const auto* wait = action.get<AgentAction::Wait>()) return wait->ms >= 0 && wait->ms <= 5000;
        if (const auto* hold = action.get<AgentAction::HoldKey>()) return hold->ms >= 0 && hold->ms <= 5000;
        if (const auto* scroll = action.get<AgentAction::Scroll>()) return scroll->amount >= 1 && scroll->amount <= 50;
        return true;
    };
    if (auto input = JSONActionExtractor::parse(text)) {
        if (auto action = ComputerUseToolDecoder::decode(*input, mapping)) {
            if (!inScreen(*action)) return "a decoded point lies outside the screen";
            if (!bounded(*action)) return "a decoded duration or amount is out of range";
            (void)action->previewDescription();
        }
    }
    // The first line is the tool's name and the rest its arguments: "ab\n{}" gives "ab" and "{}".
    // Without a line break the name is empty and the whole text is the arguments.
    const auto cut = text.find('\n');
    const std::string name(text.substr(0, cut == std::string_view::npos ? 0 : cut));
    const std::string arguments(cut == std::string_view::npos ? text : text.substr(cut + 1));
    if (auto action = ComputerUseToolDecoder::decode(WireToolCall{name, arguments}, mapping)) {
        if (!inScreen(*action)) return "a tool call's point lies outside the screen";
        if (!bounded(*action)) return "a tool call's duration or amount is out of range";
    }
    // The same reply as a Holo step, whose 0–1000 square spans the screen.
    const ParseContext holoContext{ModelCoordinateSpace::normalizedUnit(), AgentObservation::testStub()};
    if (auto step = HoloAgentLoopAdapter().parse(WireResponse{std::string(text), std::nullopt}, holoContext)) {
        const auto* mixed = step->asMixed();
        // The count is checked first because the lines below take `front()`, which needs a
        // non-empty list.
        if (!mixed || mixed->actions.size() != 1) return "a Holo step is not one action with its text";
        if (!inScreen(mixed->actions.front())) return "a Holo point lies outside the screen";
        if (!bounded(mixed->actions.front())) return "a Holo duration or amount is out of range";
        if (!Text::isValidUtf8(mixed->data.text)) return "a Holo step text is not valid UTF-8";
    }
    (void)KeyChordParser::parse(text);
    return std::nullopt;
}

std::optional<std::string> rewriteReplyParser(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Once with no source and once with the reply as its own source, so that parsing with and
    // without a source are both covered.
    for (const std::optional<std::string_view> source : {std::optional<std::string_view>(), std::optional<std::string_view>(text)}) {
        const auto parsed = TranscriptPostProcessor::parseStructuredRewrite(text, source);
        if (const auto* rewritten = parsed.rewrittenText()) {
            if (Text::isBlank(*rewritten)) return "a blank text counts as a rewrite";
            if (!Text::isValidUtf8(*rewritten)) return "a rewrite is not valid UTF-8";
            if (Text::isBlank(text)) return "a blank reply gave a rewrite";
        }
        // The two functions must agree on whether there is a rewrite; their texts are not
        // compared.
        if (TranscriptPostProcessor::decodedRewrite(text, source).has_value() != (parsed.rewrittenText() != nullptr))
            return "decodedRewrite disagrees with parseStructuredRewrite";
    }

    // The repair only ever shortens the text, and leaves text without escapes alone.
    if (Text::isValidUtf8(text)) {
        const auto repaired = TranscriptRewriteWireText::decodeOverEscapedLineBreaks(text, std::nullopt);
        if (repaired.size() > text.size()) return "the line-break repair grew the text";
        if (text.find('\\') == std::string_view::npos && repaired != text) return "text without a backslash changed";
        // The source here is four characters, with a backslash and an n in place of a line break.
        // Given such a source, even a reply full of escapes must come back unchanged.
        if (TranscriptRewriteWireText::decodeOverEscapedLineBreaks(text, "a\\nb") != text)
            return "a source with a literal escape did not keep the text";
    }
    return std::nullopt;
}

std::optional<std::string> voiceCommandParser(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    VoiceCommandConfiguration optionalPrefix;
    // With the prefix optional, input that lacks it can still reach the command checks below.
    optionalPrefix.requirePrefix = false;
    const VoiceCommandConfiguration* configurations[] = {&VoiceCommandConfiguration::defaultValue(), &optionalPrefix};
    for (const auto* configuration : configurations) {
        const auto command = VoiceCommandParser::parse(text, *configuration);
        if (!command) continue;
        std::string argument;
        if (const auto* search = command->get<VoiceCommand::SearchWindows>()) argument = search->query;
        else if (const auto* raise = command->get<VoiceCommand::RaiseWindow>()) argument = raise->query;
        else if (const auto* agent = command->get<VoiceCommand::AgentRequest>()) argument = agent->goal;
        else if (const auto* item = command->get<VoiceCommand::ScreenInventory>()) {
            // This command carries a number and no text, so it skips the string checks after the
            // chain.
            if (item->command.itemNumber < 1) return "an item number below 1";
            continue;
        } else {
            continue;
        }
        if (argument.empty()) return "a command with an empty argument";
        if (!Text::isValidUtf8(argument)) return "an argument is not valid UTF-8";
        if (Text::trimWhitespaceAndNewlines(argument) != argument) return "an argument keeps surrounding white space";
        // The argument must appear in the description exactly as parsed, so shortening or escaping
        // it there would be reported.
        if (command->previewDescription().find(argument) == std::string::npos) return "the description lost the argument";
    }

    // Called directly as well, so numbers are checked even in text that is no command.
    if (auto number = ScreenInventoryAddressing::parseItemNumber(text); number && *number < 1)
        return "parseItemNumber read a number below 1";
    return std::nullopt;
}

}  // namespace quorlane::fuzz

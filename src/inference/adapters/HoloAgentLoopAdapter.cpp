/*
 * Runs one step of a Holo planning loop. assemblePrompt builds the request from an agent
 * observation; parse takes the reply's first JSON object, decodes it to a HoloStep, and maps its
 * tool call to one AgentAction, converting coordinates through the context's mapping. The step's
 * note, thought and element become the description beside the action. threadState then appends
 * that description to the history, which the prompt does not send back to the model.
 */
#include "inference/adapters/HoloAgentLoopAdapter.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/AgentPlannerPrompt.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"
#include "inference/JSONOutputExtractor.hpp"
#include "inference/adapters/HoloAgentPrompt.hpp"
#include "models/VLMModelCatalog.hpp"

namespace quorlane {

namespace {

// One tool call of a Holo step; every field but the name may be absent (or null).
struct HoloToolCall {
    std::string toolName;
    std::optional<std::string> element;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> content;
    std::optional<bool> pressEnter;
    std::optional<std::string> direction;
    // An integer type, so the decoder rejects a fractional amount instead of rounding it.
    std::optional<std::int64_t> amount;
    std::optional<double> toX;
    std::optional<double> toY;

    // A value of another JSON type (a number written as text, a fractional amount) fails it.
    [[nodiscard]] static std::expected<HoloToolCall, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto reader = JsonObjectReader::open(value);
        if (!reader) return std::unexpected(reader.error());
        HoloToolCall call;
        reader->required("tool_name", call.toolName);
        readOptional(*reader, "element", call.element);
        readOptional(*reader, "x", call.x);
        readOptional(*reader, "y", call.y);
        readOptional(*reader, "content", call.content);
        readOptional(*reader, "press_enter", call.pressEnter);
        readOptional(*reader, "direction", call.direction);
        readOptional(*reader, "amount", call.amount);
        readOptional(*reader, "to_x", call.toX);
        readOptional(*reader, "to_y", call.toY);
        return reader->finish(std::move(call));
    }
};

// The tool call is optional here so that parse can report its absence with an error of its own,
// apart from a step that does not decode.
struct HoloStep {
    std::optional<std::string> note;
    std::optional<std::string> thought;
    std::optional<HoloToolCall> toolCall;

    [[nodiscard]] static std::expected<HoloStep, JsonDecodeError> fromJson(const nlohmann::json& value) {
        auto reader = JsonObjectReader::open(value);
        if (!reader) return std::unexpected(reader.error());
        HoloStep step;
        readOptional(*reader, "note", step.note);
        readOptional(*reader, "thought", step.thought);
        readOptional(*reader, "tool_call", step.toolCall);
        return reader->finish(std::move(step));
    }
};

// Full extent of both axes in the model's coordinates, whatever the screenshot's pixel size.
constexpr double holoCoordinateRange = 1000;

// Converts model coordinates to a desktop point by scaling them to fractions of the capture: x 250
// and y 500 become 0.25 and 0.5, which the mapping then places on the desktop. A missing mapping
// is reported before missing coordinates, and those before a point out of bounds.
[[nodiscard]]
std::expected<Point, InferenceFailure> holoPoint(const std::string& toolName, std::optional<double> x,
                                                 std::optional<double> y, const ParseContext& context) {
    const auto mapping = context.mapping();
    if (!mapping) return std::unexpected(AdapterError::missingMapping);
    if (!x || !y) return std::unexpected(PlanningError::malformedToolOutput(toolName + " requires x,y"));
    // Not clamped: a point off the capture is the model's mistake, reported as such.
    const auto global = mapping->toGlobalPoint({*x / holoCoordinateRange, *y / holoCoordinateRange});
    if (!global) return std::unexpected(PlanningError::coordinatesOutOfBounds());
    return *global;
}

// Chooses the action by exact, case-sensitive tool name; a name not listed here fails. Errors from
// holoPoint pass up unchanged, so a step gives either a complete action or none.
[[nodiscard]]
std::expected<AgentAction, InferenceFailure> holoAction(const HoloToolCall& call, const ParseContext& context) {
    const std::string& name = call.toolName;
    if (name == "click" || name == "left_click") {
        auto at = holoPoint(name, call.x, call.y, context);
        if (!at) return std::unexpected(std::move(at.error()));
        return AgentAction::click(*at, MouseButton::left);
    }
    if (name == "write") {
        // Just an absent or null content fails; an empty string counts as present and goes
        // through.
        if (!call.content) return std::unexpected(PlanningError::malformedToolOutput("write requires content"));
        // Comparing the optional with true gives false for both an absent value and an explicit
        // false, with no dereference.
        return AgentAction::typeText(*call.content, call.pressEnter == true);
    }
    // Needs no point, so an answer succeeds even without a mapping or any content.
    if (name == "answer") return AgentAction::done(call.content.value_or("complete"));
    if (name == "scroll") {
        // A missing direction and an unknown name both fall back to down, so a bad direction does
        // not fail the step.
        const auto direction =
            call.direction ? enumFromName<ScrollDirection>(*call.direction).value_or(ScrollDirection::down)
                           : ScrollDirection::down;
        auto at = holoPoint(name, call.x, call.y, context);
        if (!at) return std::unexpected(std::move(at.error()));
        // Bounded as the tool decoder bounds it: the executor posts one wheel click per step.
        const std::int64_t amount = call.amount ? std::clamp<std::int64_t>(*call.amount, 1, 50) : 3;
        return AgentAction::scroll(*at, direction, amount);
    }
    if (name == "drag") {
        // Checked before the start point, so a drag that lacks both ends reports this error.
        // holoPoint would otherwise complain of x,y, which does not say which end is missing.
        if (!call.toX || !call.toY) return std::unexpected(PlanningError::malformedToolOutput("drag args unspecified"));
        auto from = holoPoint(name, call.x, call.y, context);
        if (!from) return std::unexpected(std::move(from.error()));
        auto to = holoPoint(name, call.toX, call.toY, context);
        if (!to) return std::unexpected(std::move(to.error()));
        return AgentAction::drag(*from, *to, MouseButton::left);
    }
    // The decoded call has no duration field, so every wait gets the same value.
    if (name == "wait") return AgentAction::wait(500);
    return std::unexpected(PlanningError::malformedToolOutput("unsupported Holo tool: " + name));
}

// Builds the text that describes a step. The tool call must be set, since it is dereferenced
// unchecked; parse makes sure of that first. An answer yields its content alone, without note or
// thought. For other tools, a note "A", no thought and an element "B" give two lines, "note: A"
// and "element: B".
std::string holoStepText(const HoloStep& step) {
    const HoloToolCall& call = *step.toolCall;
    if (call.toolName == "answer") return call.content.value_or("complete");
    std::string out;
    // Skips absent and empty values, and puts the line break before each line except the first, so
    // the text has neither blank lines nor a trailing break.
    const auto line = [&out](std::string_view label, const std::optional<std::string>& value) {
        if (!value || value->empty()) return;
        if (!out.empty()) out += "\n";
        out += std::string(label) + *value;
    };
    line("note: ", step.note);
    line("thought: ", step.thought);
    line("element: ", call.element);
    return out;
}

}  // namespace

// Copied from a constant in another source file. That works at start-up because a view of a string
// literal is initialized at compile time; a source built at run time would make this depend on
// initialization order.
const std::string_view HoloAgentLoopAdapter::defaultSystemPrompt = HoloAgentPrompt::system;

const ModelAdapterSpec& HoloAgentLoopAdapter::adapterSpec() {
    // The first flag marks the adapter stateful, in keeping with the threadState override below.
    static const ModelAdapterSpec spec{std::string(VLMModelCatalog::holoAgentAdapterID), "Holo 3.1 GUI Agent", ModelModality::planner,
                                       CapabilitySet::plan | CapabilitySet::act, true, false};
    return spec;
}

std::expected<WireRequest, InferenceFailure> HoloAgentLoopAdapter::assemblePrompt(
    const InferenceObservation& observation, const ResolvedSettings& settings) const {
    const auto* agent = observation.asAgent();
    if (!agent) return std::unexpected(AdapterError::wrongObservation);
    WireRequest request;
    request.systemPrompt = settings.systemPrompt;
    // The model hears of its previous step through the outcome line alone, never the history.
    request.userText =
        AgentPlannerPrompt::outcomeLine(agent->outcome) + HoloAgentPrompt::user(agent->goal, agent->context, {});
    // The screenshot the model's 0–1000 coordinates refer to; the mapping given to parse has to
    // belong to this same capture.
    request.image = agent->observation.imageData;
    request.maxTokens = settings.maxTokens;
    // The outcome also travels as data, beside the line already written into the user text.
    request.outcome = agent->outcome;
    return request;
}

std::expected<ModelOutput, InferenceFailure> HoloAgentLoopAdapter::parse(const WireResponse& response,
                                                                         const ParseContext& context) const {
    const auto objects = JSONOutputExtractor::objects(response.rawText);
    if (objects.empty()) return std::unexpected(PlanningError::malformedToolOutput("no JSON object in Holo output"));
    // The JSON parser rejects ill-formed UTF-8, so one bad byte inside a note would otherwise cost
    // the whole step.
    const auto value = parseJson(Text::sanitizeUtf8(objects.front()));
    std::optional<HoloStep> step;
    // Broken JSON and a field of the wrong type both leave the step empty and end in the same
    // error below.
    if (value) {
        if (auto decoded = HoloStep::fromJson(*value)) step = std::move(*decoded);
    }
    if (!step) return std::unexpected(PlanningError::malformedToolOutput("invalid Holo step JSON"));
    if (!step->toolCall) return std::unexpected(PlanningError::malformedToolOutput("Holo step missing tool_call"));
    auto action = holoAction(*step->toolCall, context);
    if (!action) return std::unexpected(std::move(action.error()));
    // The text may be empty, as for a click without note, thought or element; the action is still
    // returned and the confidence stays 0.8.
    return ModelOutput::mixed(WindowDescription{holoStepText(*step), 0.8}, {std::move(*action)});
}

// Works on a copy and leaves the previous state untouched. A step's text becomes one history entry
// even when it spans several lines.
TurnState HoloAgentLoopAdapter::threadState(const TurnState& previous, const ModelOutput& output) const {
    const auto* mixed = output.asMixed();
    if (!mixed || mixed->data.text.empty()) return previous;
    TurnState next = previous;
    next.history.push_back(mixed->data.text);
    return next;
}

}  // namespace quorlane

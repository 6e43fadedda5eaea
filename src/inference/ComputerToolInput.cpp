/*
 * Reads a model's loosely written tool arguments into typed fields. fromJson() insists only on an
 * object with a string action; each other field goes through a helper that yields nothing when the
 * value does not fit. Whether a missing field matters is left to ComputerUseToolDecoder, which
 * knows what each action needs.
 */
#include "inference/ComputerToolInput.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "base/Json.hpp"

namespace quorlane {

namespace {

// An array of numbers as it is; a string's runs of "-0123456789." read as numbers, first two.
std::optional<std::vector<double>> flexCoordinate(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    // An array is accepted at any length, and the decoder later refuses all but two values. One
    // element that is not a number discards the whole array.
    if (value->is_array()) {
        std::vector<double> out;
        for (const auto& item : *value) {
            if (!item.is_number()) return std::nullopt;
            out.push_back(item.get<double>());
        }
        return out;
    }
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    std::vector<double> numbers;
    std::size_t i = 0;
    // "(512 384)" gives the runs 512 and 384; scanning stops after two numbers, so later ones are
    // ignored.
    while (i < text.size() && numbers.size() < 2) {
        const auto isPart = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; };
        if (!isPart(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isPart(text[end])) ++end;
        double number = 0;
        const auto [ptr, error] = std::from_chars(text.data() + i, text.data() + end, number);
        // A run must parse to its end: "10-20" is a single run that stops at 10, so it is dropped
        // and the scan goes on.
        if (error == std::errc() && ptr == text.data() + end) numbers.push_back(number);
        i = end;
    }
    if (numbers.size() < 2) return std::nullopt;
    return numbers;
}

// An integral number, or a decimal integer string with an optional sign.
std::optional<std::int64_t> flexInt(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d)) && std::abs(d) < 9.0e18)
            return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    std::string_view text = value->get_ref<const std::string&>();
    // std::from_chars accepts a minus sign but no plus, so "+3" has to lose its sign first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t out = 0;
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Leftover characters or overflow give none: "3.5" and "3 clicks" are both refused.
    if (error != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return out;
}

// An explicit null counts as a missing key. The pointer refers into the object and must not
// outlive it.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

std::optional<ComputerToolInput> ComputerToolInput::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto action = stringMember(value, "action");
    if (!action) return std::nullopt;
    ComputerToolInput out;
    out.action = std::move(*action);
    out.coordinate = flexCoordinate(member(value, "coordinate"));
    out.startCoordinate = flexCoordinate(member(value, "start_coordinate"));
    out.text = stringMember(value, "text");
    out.scrollDirection = stringMember(value, "scroll_direction");
    out.scrollAmount = flexInt(member(value, "scroll_amount"));
    // Only a JSON number counts here: "2" as text leaves the duration empty, and the decoder then
    // uses its default.
    if (const auto* duration = member(value, "duration"); duration && duration->is_number())
        out.duration = duration->get<double>();
    out.zone = stringMember(value, "zone");
    // The text "true" is ignored too, which means no Return after typing.
    if (const auto* press = member(value, "press_enter"); press && press->is_boolean()) out.pressEnter = press->get<bool>();
    return out;
}

}  // namespace quorlane

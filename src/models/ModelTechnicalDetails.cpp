/*
 * Guesses a model's parameter count and quantisation from its name, and turns the four facts into
 * a summary line, JSON and a hash. The `fields` table drives the summary and both JSON directions,
 * so they agree on keys and order. The hash names the members itself and has to be extended
 * separately.
 */
#include "models/ModelTechnicalDetails.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// The first token, split at blanks, brackets, "/" and "-", that ends in "b" or "m" after a
// number somewhere before it: "1.7B", "450M", "e2b". "_" and "." stay inside tokens.
std::optional<std::string> inferParameters(std::string_view name) {
    // A copy is split, so "Parakeet-TDT-0.6B-v3" yields the tokens "Parakeet", "TDT", "0.6B" and
    // "v3". The third ends in "b" with digits before it and is answered in its original case.
    std::string spaced(name);
    for (char& c : spaced)
        if (c == '(' || c == ')' || c == '/' || c == '-') c = ' ';
    std::size_t start = 0;
    while (start < spaced.size()) {
        std::size_t end = spaced.find(' ', start);
        if (end == std::string::npos) end = spaced.size();
        const std::string_view token(spaced.data() + start, end - start);
        start = end + 1;
        // Neighbouring separators leave empty tokens between them.
        if (token.empty()) continue;
        const std::string lower = Text::lowercased(token);
        if (!lower.ends_with('b') && !lower.ends_with('m')) continue;
        const std::string_view rest(lower.data(), lower.size() - 1);
        // The number is required because ordinary words end in these letters too: "medium" has
        // none and is passed over.
        for (const char32_t c : Text::codePoints(rest))
            if (Text::isNumeric(c)) return std::string(token);
    }
    return std::nullopt;
}

// Looks for known spellings anywhere in the lower-cased name and answers a fixed form, so "4bit"
// and "4-bit" both give "4-bit". The order of the tests decides when a name holds several: with
// "q4_k" and "8bit" the answer is "q4_k".
std::optional<std::string> inferQuantization(std::string_view name) {
    const std::string lower = Text::lowercased(name);
    const auto has = [&](std::string_view piece) { return lower.find(piece) != std::string::npos; };
    if (has("q8_0")) return "q8_0";
    if (has("q4_k")) return "q4_k";
    if (has("8-bit") || has("8bit")) return "8-bit";
    if (has("6-bit") || has("6bit")) return "6-bit";
    if (has("4-bit") || has("4bit")) return "4-bit";
    if (has("nvfp4")) return "NVFP4";
    if (has("fp8")) return "FP8";
    return std::nullopt;
}

// The order here is the order of the summary, and the strings are the JSON keys: renaming one
// changes what `fromJson` looks for in data already written.
constexpr std::array<std::pair<std::string_view, std::optional<std::string> ModelTechnicalDetails::*>, 4> fields{{
    {"parameters", &ModelTechnicalDetails::parameters},
    {"quantization", &ModelTechnicalDetails::quantization},
    {"representation", &ModelTechnicalDetails::representation},
    {"architecture", &ModelTechnicalDetails::architecture},
}};

}  // namespace

ModelTechnicalDetails ModelTechnicalDetails::inferred(std::string_view name, std::optional<std::string> representation,
                                                      std::optional<std::string> architecture) {
    // These fill the members in declaration order. All four have the same type, so a swapped pair
    // would still compile.
    return {inferParameters(name), inferQuantization(name), std::move(representation), std::move(architecture)};
}

std::string ModelTechnicalDetails::summaryText() const {
    std::string out;
    for (const auto& [key, member] : fields) {
        const auto& value = this->*member;
        if (!value || value->empty()) continue;
        if (!out.empty()) out += " \u00B7 ";
        out += *value;
    }
    return out;
}

nlohmann::json ModelTechnicalDetails::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    // A present but empty string is written as "", though `summaryText` leaves it out.
    for (const auto& [key, member] : fields)
        if (const auto& value = this->*member) out[std::string(key)] = *value;
    return out;
}

std::expected<ModelTechnicalDetails, JsonDecodeError> ModelTechnicalDetails::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ModelTechnicalDetails out;
    for (const auto& [key, member] : fields) readOptional(*reader, key, out.*member);
    return reader->finish(out);
}

}  // namespace quorlane

// Equal values hash alike because the members compared by `==` are mixed in, in a fixed order.
std::size_t std::hash<quorlane::ModelTechnicalDetails>::operator()(
    const quorlane::ModelTechnicalDetails& value) const noexcept {
    std::size_t seed = 0;
    quorlane::hashValue(seed, value.parameters);
    quorlane::hashValue(seed, value.quantization);
    quorlane::hashValue(seed, value.representation);
    quorlane::hashValue(seed, value.architecture);
    return seed;
}

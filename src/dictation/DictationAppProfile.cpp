/*
 * Matches per-application dictation profiles against a target application, reads and writes them
 * as JSON, and hashes them. Reading is lenient at each level: an optional field that does not
 * decode becomes absent, and a list element that does not decode is skipped, so one bad value does
 * not cost the person the rest. The JSON keys are spelled out separately in each toJson() and
 * fromJson(), so a new field has to be added to both, and to the hash at the end if it is to count
 * there.
 */
#include "dictation/DictationAppProfile.hpp"

#include <cstdint>
#include <string_view>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Log.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// Trimmed and lower-cased without a locale; blank counts as absent.
std::optional<std::string> normalizedName(const std::optional<std::string>& value) {
    // Blank has to become absent here: two blank names would otherwise compare equal and match
    // each other. " Editor " becomes "editor".
    if (!value) return std::nullopt;
    const auto core = Text::trimWhitespaceAndNewlines(*value);
    if (core.empty()) return std::nullopt;
    return Text::lowercased(core);
}

// Unlike normalizedName(), this keeps the case and turns a blank value into an empty string, not
// into none; matching normalizes again and then treats that empty string as absent.
std::optional<std::string> trimmedValue(std::optional<std::string> value) {
    if (!value) return std::nullopt;
    return Text::trimWhitespaceAndNewlines(*value);
}

// A present value that decodes, else none.
template <class T>
std::optional<T> optionalField(const JsonObjectReader& reader, std::string_view key) {
    // A missing key and a value of the wrong form give the same empty result, so the caller cannot
    // tell them apart.
    const auto* v = reader.find(key);
    if (!v) return std::nullopt;
    auto decoded = decodeJson<T>(*v);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace

// Inside the initializers the names mean the parameters, which are moved from, not the members of
// the same name.
DictationTargetContext::DictationTargetContext(std::optional<std::string> bundleIdentifier,
                                               std::optional<std::string> applicationName)
    : bundleIdentifier(trimmedValue(std::move(bundleIdentifier))),
      applicationName(trimmedValue(std::move(applicationName))) {}

// Uses the same normalization as matches(), so when this is false, matches() is false for every
// target.
bool DictationAppProfile::Match::namesAnApplication() const {
    return normalizedName(bundleIdentifier) || normalizedName(applicationName);
}

bool DictationAppProfile::Match::matches(const DictationTargetContext& target) const {
    // A non-blank identifier decides alone, and the name is not consulted even when the
    // identifiers differ: "app.one" with the name "Editor" does not match a target "app.two" also
    // named "Editor". A target without an identifier fails here too.
    if (auto identity = normalizedName(bundleIdentifier)) return normalizedName(target.bundleIdentifier) == identity;
    if (auto name = normalizedName(applicationName)) return normalizedName(target.applicationName) == name;
    return false;
}

nlohmann::json DictationAppProfile::Match::toJson() const {
    auto out = nlohmann::json::object();
    putOptional(out, "bundleIdentifier", bundleIdentifier);
    putOptional(out, "applicationName", applicationName);
    return out;
}

std::expected<DictationAppProfile::Match, JsonDecodeError> DictationAppProfile::Match::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Match out;
    out.bundleIdentifier = optionalField<std::string>(*reader, "bundleIdentifier");
    out.applicationName = optionalField<std::string>(*reader, "applicationName");
    return out;
}

// Compares with a default-constructed object, so whatever that equality covers counts without
// being listed here.
bool DictationAppProfile::Overrides::isEmpty() const { return *this == Overrides{}; }

nlohmann::json DictationAppProfile::Overrides::toJson() const {
    auto out = nlohmann::json::object();
    putOptional(out, "backend", backend);
    putOptional(out, "hyperMode", hyperMode);
    putOptional(out, "language", language);
    putOptional(out, "injectStrategy", injectStrategy);
    putOptional(out, "livePartialTranscription", livePartialTranscription);
    putOptional(out, "rewriteEnabled", rewriteEnabled);
    putOptional(out, "rewritePresetID", rewritePresetID);
    putOptional(out, "rewriteBackend", rewriteBackend);
    putOptional(out, "rewriteModelID", rewriteModelID);
    putOptional(out, "transforms", transforms);
    return out;
}

std::expected<DictationAppProfile::Overrides, JsonDecodeError> DictationAppProfile::Overrides::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Overrides out;
    // Each override is decoded on its own: if hyperMode cannot be read, it is left unset while
    // language and the others still load.
    out.backend = optionalField<SpeechToTextBackend>(*reader, "backend");
    out.hyperMode = optionalField<bool>(*reader, "hyperMode");
    out.language = optionalField<std::string>(*reader, "language");
    out.injectStrategy = optionalField<InjectStrategy>(*reader, "injectStrategy");
    out.livePartialTranscription = optionalField<bool>(*reader, "livePartialTranscription");
    out.rewriteEnabled = optionalField<bool>(*reader, "rewriteEnabled");
    out.rewritePresetID = optionalField<std::string>(*reader, "rewritePresetID");
    out.rewriteBackend = optionalField<TranscriptProcessingConfiguration::Backend>(*reader, "rewriteBackend");
    out.rewriteModelID = optionalField<std::string>(*reader, "rewriteModelID");
    out.transforms = optionalField<TranscriptTransformConfiguration>(*reader, "transforms");
    return out;
}

bool DictationAppProfile::hasBlankName() const { return Text::isBlank(name); }

nlohmann::json DictationAppProfile::toJson() const {
    return nlohmann::json{
        {"id", id.toJson()},
        {"name", name},
        {"enabled", enabled},
        {"match", match.toJson()},
        {"overrides", overrides.toJson()},
    };
}

std::expected<DictationAppProfile, JsonDecodeError> DictationAppProfile::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    DictationAppProfile out;
    // A profile without a readable id gets a fresh random one, so reading the same JSON twice
    // gives two different ids until the profile is written back with its id.
    out.id = optionalField<UUID>(*reader, "id").value_or(UUID::random());
    // No result is checked after these four reads, so a problem in one of them does not make the
    // profile fail.
    reader->tolerant("name", out.name);
    reader->tolerant("enabled", out.enabled);
    reader->tolerant("match", out.match);
    reader->tolerant("overrides", out.overrides);
    return out;
}

std::expected<std::vector<DictationAppProfile>, JsonDecodeError> DictationAppProfile::listFromJson(
    const nlohmann::json& value) {
    // Only a value that is not an array fails the whole list.
    if (!value.is_array()) return std::unexpected(JsonDecodeError::typeMismatch("an array", value));
    std::vector<DictationAppProfile> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        auto profile = decodeJsonMember<DictationAppProfile>(index, value[i]);
        // A bad element is skipped and its path recorded under its index in the source array, not
        // in the result: with three elements and the second one bad, the result holds two and the
        // record names [1].
        if (profile) out.push_back(std::move(*profile));
        else JsonFallbacks::record(profile.error().within(index).path);
    }
    return out;
}

nlohmann::json DictationAppProfile::listToJson(std::span<const DictationAppProfile> profiles) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which a
    // default-constructed json would be and listFromJson() would reject.
    auto out = nlohmann::json::array();
    for (const auto& profile : profiles) out.push_back(profile.toJson());
    return out;
}

// Filters by name alone and keeps the order; disabled profiles, and those whose match names no
// application, stay in.
std::vector<DictationAppProfile> DictationAppProfile::validatedList(std::span<const DictationAppProfile> profiles) {
    std::vector<DictationAppProfile> out;
    for (const auto& profile : profiles)
        if (!profile.hasBlankName()) out.push_back(profile);
    return out;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::DictationAppProfile>::operator()(
    const quorlane::DictationAppProfile& profile) const noexcept {
    using namespace quorlane;
    std::size_t seed = std::hash<UUID>{}(profile.id);
    hashCombine(seed, std::hash<std::string>{}(profile.name));
    hashCombine(seed, std::hash<bool>{}(profile.enabled));
    // Hashed as stored, not normalized: two profiles whose identifiers differ only in case match
    // the same targets but feed different strings into the hash.
    hashValue(seed, profile.match.bundleIdentifier);
    hashValue(seed, profile.match.applicationName);
    // Leaving an override out here would only cause more collisions, while adding something that
    // equality ignores could give equal profiles different hashes.
    const auto& o = profile.overrides;
    hashValue(seed, o.backend);
    hashValue(seed, o.hyperMode);
    hashValue(seed, o.language);
    hashValue(seed, o.injectStrategy);
    hashValue(seed, o.livePartialTranscription);
    hashValue(seed, o.rewriteEnabled);
    hashValue(seed, o.rewritePresetID);
    hashValue(seed, o.rewriteBackend);
    hashValue(seed, o.rewriteModelID);
    hashValue(seed, o.transforms);
    return seed;
}

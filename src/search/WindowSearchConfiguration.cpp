/*
 * Holds the defaults, limits, JSON form and hash of the window search settings, together with the
 * rules derived from them. Decoding starts from the default value and applies no limits, so code
 * that needs numbers in range works on the copy that validated() returns. The deny-list check
 * combines the caller's set with a fixed table from stored ids to Linux identities. The switches
 * over enumerations have no default branch and end in std::unreachable, so passing a value outside
 * the enumeration is undefined behaviour.
 */
#include "search/WindowSearchConfiguration.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"
#include "inference/PromptLibrary.hpp"
#include "models/ModelCatalog.hpp"
#include "models/VLMModelCatalog.hpp"

namespace quorlane {

namespace {

constexpr std::string_view onePasswordLinux[] = {"1password", "1Password"};
constexpr std::string_view bitwardenLinux[] = {"bitwarden", "Bitwarden", "bitwarden_bitwarden"};
constexpr std::string_view enpassLinux[] = {"enpass", "Enpass"};
constexpr std::string_view keepassxcLinux[] = {"org.keepassxc.KeePassXC", "keepassxc", "KeePassXC"};
// The desktop's own password and key stores stand in for the platform password manager.
constexpr std::string_view systemPasswordsLinux[] = {"org.gnome.seahorse.Application", "seahorse", "Seahorse",
                                                     "org.kde.kwalletmanager5", "kwalletmanager5"};

// The spans point into the arrays above, whose static storage keeps them valid for the whole run.
// Two stored ids share one identity list, so either of them on a deny list covers the same Linux
// names. Built-in ids without a row here, such as "com.lastpass.LastPass", match only exactly.
constexpr WindowSearchConfiguration::DenylistAlias aliasTable[] = {
    {"com.1password.1password", onePasswordLinux},
    {"com.agilebits.onepassword7", onePasswordLinux},
    {"com.bitwarden.desktop", bitwardenLinux},
    {"in.sinew.Enpass-Desktop", enpassLinux},
    {"org.keepassxc.keepassxc", keepassxcLinux},
    {"com.apple.Passwords", systemPasswordsLinux},
};

// The gguf runtime has a JSON name and can be decoded from a stored configuration, but it is left
// out of the choices offered.
constexpr WindowSearchConfiguration::VlmRuntime selectableRuntimes[] = {WindowSearchConfiguration::VlmRuntime::mlx};

template <class T>
T clampValue(T value, T low, T high) {
    // Raises to low first and caps at high second: with limits 1 and 50, 0 gives 1 and 99 gives
    // 50. Needs low <= high, otherwise the result is always high.
    return std::min(std::max(value, low), high);
}

}  // namespace

// Sets the members whose defaults come from functions or named constants; the others take the
// initialisers in the class.
WindowSearchConfiguration::WindowSearchConfiguration()
    : sensitiveBundleDenylist(builtinSensitiveDenylist()),
      vlmModel(defaultVLMModel),
      describeSystemPrompt(defaultDescribePrompt()),
      describePromptID(PromptLibrary::defaultDescribeID) {}

const WindowSearchConfiguration& WindowSearchConfiguration::defaultValue() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Initialisation of a local static is thread-safe.
    static const WindowSearchConfiguration value;
    return value;
}

const std::string& WindowSearchConfiguration::defaultDescribePrompt() {
    return PromptLibrary::defaultDescribeText();
}

const std::vector<std::string>& WindowSearchConfiguration::builtinSensitiveDenylist() {
    static const std::vector<std::string> list{
        "com.1password.1password", "com.agilebits.onepassword7", "com.bitwarden.desktop", "com.lastpass.LastPass",
        "in.sinew.Enpass-Desktop", "org.keepassxc.keepassxc",    "com.apple.Passwords",   "com.apple.wallet",
    };
    return list;
}

std::span<const WindowSearchConfiguration::DenylistAlias> WindowSearchConfiguration::denylistAliases() {
    return aliasTable;
}

WindowSearchConfiguration WindowSearchConfiguration::validated() const {
    WindowSearchConfiguration out = *this;
    if (Text::isBlank(describeSystemPrompt)) out.describeSystemPrompt = defaultDescribePrompt();
    // Must run before the picker limit is computed, because that limit is capped by the clamped
    // value.
    out.maxResults = clampValue<std::int64_t>(maxResults, 1, 50);
    // The picker never lists more rows than the search returns, nor more than 12. With maxResults
    // 4 a pickerLimit of 9 becomes 4; with maxResults 50 a pickerLimit of 20 becomes 12; a
    // pickerLimit of 0 becomes 1.
    out.pickerLimit = std::min({std::max<std::int64_t>(pickerLimit, 1), std::max<std::int64_t>(out.maxResults, 1),
                                std::int64_t{12}});
    out.autoPickConfidence = clampValue<std::int64_t>(autoPickConfidence, 1, 100);
    // NaN fails the comparison and becomes 0.0. clampValue would let it through, and a NaN field
    // never compares equal to itself, so isValid() could not hold even for a validated copy.
    out.autoPickMargin = autoPickMargin >= 0 ? std::min(autoPickMargin, 10.0) : 0.0;
    out.vlmMaxTokens = clampValue<std::int64_t>(vlmMaxTokens, 16, 2048);
    // Written as a comparison for the same reason: NaN and anything below 0.1 give 0.1, while 2.0
    // gives 1.0.
    out.captureScale = captureScale >= 0.1 ? std::min(captureScale, 1.0) : 0.1;
    out.describeMaxWindows = clampValue<std::int64_t>(describeMaxWindows, 1, 50);
    std::unordered_set<std::string> seen;
    // Only the copy is emptied; the loop below reads the list of this object, which stays
    // untouched.
    out.sensitiveBundleDenylist.clear();
    // insert().second is true only for the first occurrence, so {"a", "b", "a"} becomes {"a",
    // "b"}. The order has to survive because equality, and with it isValid(), compares the lists
    // position by position.
    for (const auto& id : sensitiveBundleDenylist)
        if (seen.insert(id).second) out.sensitiveBundleDenylist.push_back(id);
    return out;
}

bool WindowSearchConfiguration::isSensitive(const std::optional<std::string>& bundleID,
                                            const std::set<std::string>& denylist) {
    // A window without an identity cannot match any entry, so it counts as not sensitive.
    if (!bundleID) return false;
    if (denylist.contains(*bundleID)) return true;
    for (const auto& alias : aliasTable) {
        // A row applies only while its stored id is on the list, so a user who removes
        // "com.bitwarden.desktop" also lifts the match on "bitwarden", unless that name is listed
        // itself. The string is built because this set type has no lookup by string_view.
        if (!denylist.contains(std::string(alias.storedID))) continue;
        // With "com.bitwarden.desktop" on the list, "Bitwarden" misses the exact lookup above but
        // matches here, while "BitWarden" matches neither.
        if (std::find(alias.linuxIdentities.begin(), alias.linuxIdentities.end(), *bundleID) !=
            alias.linuxIdentities.end())
            return true;
    }
    return false;
}

std::optional<std::string> WindowSearchConfiguration::describeModelLabel() const {
    switch (describeBackend) {
        case DescribeBackend::off:
        case DescribeBackend::vurOnly: return std::nullopt;
        // A model id for which the catalogue gives no key is shown as it is stored.
        case DescribeBackend::onDeviceVLM: return ModelCatalog::repoKey(vlmModel).value_or(vlmModel);
        case DescribeBackend::localAPI:
        // An endpoint without a model name still gets a label, since an absent one would mean that
        // no model describes windows.
        case DescribeBackend::remoteAPI: return api.model.empty() ? std::string("API") : api.model;
    }
    std::unreachable();
}

std::string WindowSearchConfiguration::effectiveDescribePrompt(std::string_view model) const {
    // Stays empty when the catalogue has no vision row for the model. The choice between this id,
    // the configured id and the user's own text is left to PromptLibrary::describeText.
    std::optional<std::string> preferred;
    if (auto row = VLMModelCatalog::spec(model, ModelModality::vision)) preferred = row->describePromptID;
    return PromptLibrary::describeText(describePromptID, preferred, userPrompts, describeSystemPrompt);
}

// Writes the values as they stand, without clamping. Each key must match the one read in fromJson,
// or the setting falls back to its default on the next load.
nlohmann::json WindowSearchConfiguration::toJson() const {
    auto prompts = nlohmann::json::array();
    for (const auto& prompt : userPrompts) prompts.push_back(prompt.toJson());
    return nlohmann::json{
        {"enabled", enabled},
        {"describeBackend", jsonEnum(describeBackend)},
        {"captureOnSearch", captureOnSearch},
        {"captureScope", jsonEnum(captureScope)},
        {"sensitiveBundleDenylist", sensitiveBundleDenylist},
        {"maxResults", maxResults},
        {"observability", jsonEnum(observability)},
        {"pickerLimit", pickerLimit},
        {"autoPick", jsonEnum(autoPick)},
        {"autoPickConfidence", autoPickConfidence},
        {"autoPickMargin", jsonNumber(autoPickMargin)},
        {"indexTabs", indexTabs},
        {"textSearchHotkey", textSearchHotkey.toJson()},
        {"voiceSearchHotkey", voiceSearchHotkey.toJson()},
        {"vlmModel", vlmModel},
        {"vlmRuntime", jsonEnum(vlmRuntime)},
        {"vlmMaxTokens", vlmMaxTokens},
        {"captureScale", jsonNumber(captureScale)},
        {"api", api.toJson()},
        {"describeBlocking", describeBlocking},
        {"describeMaxWindows", describeMaxWindows},
        {"describeSystemPrompt", describeSystemPrompt},
        {"describePromptID", describePromptID},
        {"userPrompts", std::move(prompts)},
    };
}

std::expected<WindowSearchConfiguration, JsonDecodeError> WindowSearchConfiguration::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // Every read below overwrites a default, so a key that is skipped leaves a usable value
    // behind.
    WindowSearchConfiguration out = defaultValue();
    // Strict reads cover the booleans, numbers, strings and the deny list; tolerant reads cover
    // the values with a richer form, so one unknown enumeration name does not cost the user the
    // whole section.
    reader->strict("enabled", out.enabled);
    reader->tolerant("describeBackend", out.describeBackend);
    reader->strict("captureOnSearch", out.captureOnSearch);
    reader->tolerant("captureScope", out.captureScope);
    reader->strict("sensitiveBundleDenylist", out.sensitiveBundleDenylist);
    reader->strict("maxResults", out.maxResults);
    reader->tolerant("observability", out.observability);
    reader->strict("pickerLimit", out.pickerLimit);
    reader->tolerant("autoPick", out.autoPick);
    reader->strict("autoPickConfidence", out.autoPickConfidence);
    reader->strict("autoPickMargin", out.autoPickMargin);
    reader->strict("indexTabs", out.indexTabs);
    reader->tolerant("textSearchHotkey", out.textSearchHotkey);
    reader->tolerant("voiceSearchHotkey", out.voiceSearchHotkey);
    reader->strict("vlmModel", out.vlmModel);
    reader->tolerant("vlmRuntime", out.vlmRuntime);
    reader->strict("vlmMaxTokens", out.vlmMaxTokens);
    reader->strict("captureScale", out.captureScale);
    reader->tolerant("api", out.api);
    reader->strict("describeBlocking", out.describeBlocking);
    reader->strict("describeMaxWindows", out.describeMaxWindows);
    reader->strict("describeSystemPrompt", out.describeSystemPrompt);
    reader->strict("describePromptID", out.describePromptID);
    reader->tolerant("userPrompts", out.userPrompts);
    // The reads above are not checked one by one; a failed strict read surfaces here as the error
    // of the whole section.
    return reader->finish(out);
}

BackendCategory backendCategory(WindowSearchConfiguration::DescribeBackend backend) {
    using B = WindowSearchConfiguration::DescribeBackend;
    switch (backend) {
        case B::off:
        // Neither choice involves a describe model, so both fall under the system category.
        case B::vurOnly: return BackendCategory::system;
        case B::onDeviceVLM: return BackendCategory::mlx;
        case B::localAPI: return BackendCategory::localAPI;
        case B::remoteAPI: return BackendCategory::remoteAPI;
    }
    std::unreachable();
}

std::string_view displayName(WindowSearchConfiguration::ObservabilityTier tier) {
    using T = WindowSearchConfiguration::ObservabilityTier;
    switch (tier) {
        case T::silent: return "Just raise the best match";
        case T::picker: return "Show a results panel to pick from";
        case T::trace: return "Show the full pipeline, then pick";
    }
    std::unreachable();
}

std::string_view displayName(WindowSearchConfiguration::AutoPickPolicy policy) {
    using P = WindowSearchConfiguration::AutoPickPolicy;
    switch (policy) {
        case P::alwaysAsk: return "Always show the window picker";
        case P::whenConfident: return "Auto-pick a confident, clear winner";
    }
    std::unreachable();
}

std::string_view displayName(WindowSearchConfiguration::CaptureScope scope) {
    using S = WindowSearchConfiguration::CaptureScope;
    switch (scope) {
        case S::onScreen: return "Visible windows only";
        case S::allWindows: return "All windows (incl. other workspaces; best-effort)";
    }
    std::unreachable();
}

std::span<const WindowSearchConfiguration::VlmRuntime> selectableInUI() {
    return selectableRuntimes;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowSearchConfiguration>::operator()(
    const quorlane::WindowSearchConfiguration& v) const noexcept {
    using namespace quorlane;
    // Mixes in every field that operator== compares, in declaration order. A new field belongs
    // here too, otherwise configurations that differ only in it collide.
    std::size_t seed = std::hash<bool>{}(v.enabled);
    // Enumerations are hashed by their numeric value, so reordering the enumerators changes the
    // hash.
    hashCombine(seed, static_cast<std::size_t>(v.describeBackend));
    hashValue(seed, v.captureOnSearch);
    hashCombine(seed, static_cast<std::size_t>(v.captureScope));
    // The length goes in before the elements, so that where the list ends also affects the hash.
    // The order of the ids counts, as it does for equality.
    hashCombine(seed, v.sensitiveBundleDenylist.size());
    for (const auto& id : v.sensitiveBundleDenylist) hashValue(seed, id);
    hashValue(seed, v.maxResults);
    hashCombine(seed, static_cast<std::size_t>(v.observability));
    hashValue(seed, v.pickerLimit);
    hashCombine(seed, static_cast<std::size_t>(v.autoPick));
    hashValue(seed, v.autoPickConfidence);
    hashCombine(seed, hashDouble(v.autoPickMargin));
    hashValue(seed, v.indexTabs);
    hashValue(seed, v.textSearchHotkey);
    hashValue(seed, v.voiceSearchHotkey);
    hashValue(seed, v.vlmModel);
    hashCombine(seed, static_cast<std::size_t>(v.vlmRuntime));
    hashValue(seed, v.vlmMaxTokens);
    hashCombine(seed, hashDouble(v.captureScale));
    hashValue(seed, v.api);
    hashValue(seed, v.describeBlocking);
    hashValue(seed, v.describeMaxWindows);
    hashValue(seed, v.describeSystemPrompt);
    hashValue(seed, v.describePromptID);
    hashCombine(seed, v.userPrompts.size());
    for (const auto& prompt : v.userPrompts) hashValue(seed, prompt);
    return seed;
}

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "base/JsonFwd.hpp"
#include "inference/PromptEntry.hpp"
#include "input/HotKey.hpp"
#include "models/BackendCategory.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

// The "windowSearch" section of the configuration: every setting of window search.
struct WindowSearchConfiguration {
    // What writes the text description of a captured window.
    enum class DescribeBackend { off, vurOnly, onDeviceVLM, localAPI, remoteAPI };
    // Runtime of the on-device vision-language model.
    enum class VlmRuntime { mlx, gguf };
    // How much of a search the user sees.
    enum class ObservabilityTier { silent, picker, trace };
    // Whether a confident, clear winner skips the picker.
    enum class AutoPickPolicy { alwaysAsk, whenConfident };
    // Which windows are screenshotted; every window is indexed by name and title regardless.
    enum class CaptureScope { onScreen, allWindows };

    // One password manager of the built-in deny list and the identities its Linux builds
    // present (desktop-entry ids and WM_CLASS names).
    struct DenylistAlias {
        std::string_view storedID;
        std::span<const std::string_view> linuxIdentities;
    };

    bool enabled = false;
    DescribeBackend describeBackend = DescribeBackend::vurOnly;
    // Take fresh screenshots when a search runs instead of reusing the last ones.
    bool captureOnSearch = true;
    CaptureScope captureScope = CaptureScope::onScreen;
    // Applications whose windows are never captured or described; they stay in the index with
    // the title "⟨private⟩".
    std::vector<std::string> sensitiveBundleDenylist;
    std::int64_t maxResults = 8;
    ObservabilityTier observability = ObservabilityTier::picker;
    std::int64_t pickerLimit = 6;
    AutoPickPolicy autoPick = AutoPickPolicy::alwaysAsk;
    // Minimum confidence of the top hit, in percent of the best possible score.
    std::int64_t autoPickConfidence = 80;
    // Minimum lead of the top hit over the runner-up.
    double autoPickMargin = 0.2;
    // Read tab titles so that a tab title finds its window.
    bool indexTabs = false;
    HotKey textSearchHotkey;
    HotKey voiceSearchHotkey;
    std::string vlmModel;
    VlmRuntime vlmRuntime = VlmRuntime::mlx;
    std::int64_t vlmMaxTokens = 1024;
    // Factor by which screenshots are scaled down before recognition or description.
    double captureScale = 0.5;
    // The endpoint of the local and remote API describe backends.
    APIEndpointConfig api;
    // Describe within the search (true) or in the background enrichment afterwards (false).
    bool describeBlocking = false;
    std::int64_t describeMaxWindows = 8;
    // The user's own edited describe prompt; never blank after validation.
    std::string describeSystemPrompt;
    std::string describePromptID;
    // Prompts the user saved; those of kind describe join the describe prompts.
    std::vector<PromptEntry> userPrompts;

    WindowSearchConfiguration();

    static const WindowSearchConfiguration& defaultValue();
    static const std::string& defaultDescribePrompt();
    static constexpr std::string_view defaultVLMModel = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
    static const std::vector<std::string>& builtinSensitiveDenylist();
    // The Linux identities of the password managers of the built-in deny list.
    static std::span<const DenylistAlias> denylistAliases();
    // Title that replaces the titles of denied applications' windows.
    static constexpr std::string_view privateTitle = "\u27E8private\u27E9";

    // Numbers clamped into their ranges, a blank describe prompt replaced by the default, the
    // deny list without repeated entries (first occurrence kept, exact comparison).
    WindowSearchConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    // True when the identity is present and is on the deny list (exact, case-sensitive), or is a
    // Linux identity of a built-in entry that is on the list.
    static bool isSensitive(const std::optional<std::string>& bundleID, const std::set<std::string>& denylist);

    // The short name of the describer's model for progress and trace texts; absent when no model
    // describes windows.
    std::optional<std::string> describeModelLabel() const;
    // The system prompt of one describe request made with the given model repository id.
    std::string effectiveDescribePrompt(std::string_view model) const;

    // All 24 keys. Decoding: a missing or null key keeps its default; an undecodable enumeration,
    // hotkey, endpoint or prompt list keeps its default; any other mistyped value fails the
    // section. No limits are applied.
    nlohmann::json toJson() const;
    [[nodiscard]]
    static std::expected<WindowSearchConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WindowSearchConfiguration&) const = default;
};

BackendCategory backendCategory(WindowSearchConfiguration::DescribeBackend backend);
std::string_view displayName(WindowSearchConfiguration::ObservabilityTier tier);
std::string_view displayName(WindowSearchConfiguration::AutoPickPolicy policy);
std::string_view displayName(WindowSearchConfiguration::CaptureScope scope);
// The runtimes the settings offer for choice.
std::span<const WindowSearchConfiguration::VlmRuntime> selectableInUI();

template <>
struct EnumNames<WindowSearchConfiguration::DescribeBackend> {
    using E = WindowSearchConfiguration::DescribeBackend;
    static constexpr std::array<std::pair<E, std::string_view>, 5> entries{{
        {E::off, "off"},
        {E::vurOnly, "vurOnly"},
        {E::onDeviceVLM, "onDeviceVLM"},
        {E::localAPI, "localAPI"},
        {E::remoteAPI, "remoteAPI"},
    }};
};

template <>
struct EnumNames<WindowSearchConfiguration::VlmRuntime> {
    using E = WindowSearchConfiguration::VlmRuntime;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{{E::mlx, "mlx"}, {E::gguf, "gguf"}}};
};

template <>
struct EnumNames<WindowSearchConfiguration::ObservabilityTier> {
    using E = WindowSearchConfiguration::ObservabilityTier;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{
        {{E::silent, "silent"}, {E::picker, "picker"}, {E::trace, "trace"}}};
};

template <>
struct EnumNames<WindowSearchConfiguration::AutoPickPolicy> {
    using E = WindowSearchConfiguration::AutoPickPolicy;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{
        {{E::alwaysAsk, "alwaysAsk"}, {E::whenConfident, "whenConfident"}}};
};

template <>
struct EnumNames<WindowSearchConfiguration::CaptureScope> {
    using E = WindowSearchConfiguration::CaptureScope;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{
        {{E::onScreen, "onScreen"}, {E::allWindows, "allWindows"}}};
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowSearchConfiguration> {
    std::size_t operator()(const quorlane::WindowSearchConfiguration& value) const noexcept;
};

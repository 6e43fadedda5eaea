#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/AgentPlannerPrompt.hpp"
#include "base/EnumNames.hpp"
#include "base/JsonFwd.hpp"
#include "models/BackendCategory.hpp"
#include "models/GroundingModelCatalog.hpp"
#include "models/ModelCoordinateSpace.hpp"
#include "net/APIEndpointConfig.hpp"

namespace quorlane {

// The agent's planner: which vision-language model decides the next action, how it is reached
// and prompted, and how on-screen targets are located.
struct VLMPlannerConfiguration {
    static constexpr std::int64_t minimumMaxTokens = 256;
    static constexpr std::int64_t maximumMaxTokens = 2048;
    static constexpr std::int64_t minimumDeliberateSamples = 1;
    static constexpr std::int64_t maximumDeliberateSamples = 8;

    // Whether the planner uses the model's native tool calling.
    enum class NativeToolsMode {
        automatic,  // persisted as "auto" (a C++ keyword): follow the model catalogue's flag
        on,
        off,
    };
    // Where the planner model runs.
    enum class Backend {
        mlx,
        localAPI,
        remoteAPI,
    };
    // Which engine locates targets on screen.
    enum class GroundingBackend {
        plannerVLM,
        locateAnything,
    };

    NativeToolsMode nativeTools = NativeToolsMode::automatic;
    Backend backend = Backend::mlx;
    std::string modelID = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
    // The planner answers in fractions 0...1 of the image instead of pixels.
    bool normalizedCoordinates = false;
    std::int64_t maxTokens = 768;
    APIEndpointConfig api;
    // Kept as typed; a blank prompt means the default.
    std::string systemPrompt = std::string(AgentPlannerPrompt::system);
    // One model conversation per goal.
    bool conversational = true;
    // The coarse-to-fine grounded planner instead of the flat JSON planner.
    bool grounded = false;
    GroundingBackend groundingBackend = GroundingBackend::plannerVLM;
    std::string groundingModelID = std::string(GroundingModelCatalog::defaultLocateAnythingModel);
    // Plans sampled per step; more than 1 makes the deliberating planner vote.
    std::int64_t deliberateSamples = 1;

    static const VLMPlannerConfiguration& defaultValue();

    // Blank texts become their defaults, locateAnything stays only for a grounding model the
    // catalogue can run, the counts are clamped. Total; never logs.
    VLMPlannerConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    ModelCoordinateSpace coordinateSpace() const {
        return normalizedCoordinates ? ModelCoordinateSpace::normalizedUnit() : ModelCoordinateSpace::imagePixels();
    }

    nlohmann::json toJson() const;
    // Starts from the default. "nativeTools", "backend", "api" and "groundingBackend" fall back
    // quietly; a wrongly typed text, flag or number fails the whole value. Does not validate.
    [[nodiscard]] static std::expected<VLMPlannerConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const VLMPlannerConfiguration&) const = default;
};

constexpr BackendCategory backendCategory(VLMPlannerConfiguration::Backend backend) {
    switch (backend) {
        case VLMPlannerConfiguration::Backend::mlx: return BackendCategory::mlx;
        case VLMPlannerConfiguration::Backend::localAPI: return BackendCategory::localAPI;
        case VLMPlannerConfiguration::Backend::remoteAPI: return BackendCategory::remoteAPI;
    }
    std::unreachable();
}

constexpr BackendCategory backendCategory(VLMPlannerConfiguration::GroundingBackend backend) {
    switch (backend) {
        case VLMPlannerConfiguration::GroundingBackend::plannerVLM: return BackendCategory::system;
        case VLMPlannerConfiguration::GroundingBackend::locateAnything: return BackendCategory::native;
    }
    std::unreachable();
}

template <>
struct EnumNames<VLMPlannerConfiguration::NativeToolsMode> {
    using E = VLMPlannerConfiguration::NativeToolsMode;
    static constexpr std::array entries{
        std::pair{E::automatic, std::string_view("auto")},
        std::pair{E::on, std::string_view("on")},
        std::pair{E::off, std::string_view("off")},
    };
};

template <>
struct EnumNames<VLMPlannerConfiguration::Backend> {
    using E = VLMPlannerConfiguration::Backend;
    static constexpr std::array entries{
        std::pair{E::mlx, std::string_view("mlx")},
        std::pair{E::localAPI, std::string_view("localAPI")},
        std::pair{E::remoteAPI, std::string_view("remoteAPI")},
    };
};

template <>
struct EnumNames<VLMPlannerConfiguration::GroundingBackend> {
    using E = VLMPlannerConfiguration::GroundingBackend;
    static constexpr std::array entries{
        std::pair{E::plannerVLM, std::string_view("plannerVLM")},
        std::pair{E::locateAnything, std::string_view("locateAnything")},
    };
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::VLMPlannerConfiguration> {
    std::size_t operator()(const quorlane::VLMPlannerConfiguration& value) const noexcept;
};

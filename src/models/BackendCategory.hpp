#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// Where a model runs. The raw values are persisted names (coreML and mlx included, though this
// build has neither runtime).
enum class BackendCategory {
    system,
    coreML,
    mlx,
    native,
    localAPI,
    remoteAPI,
};

template <>
struct EnumNames<BackendCategory> {
    static constexpr std::array entries{
        std::pair{BackendCategory::system, std::string_view("system")},
        std::pair{BackendCategory::coreML, std::string_view("coreML")},
        std::pair{BackendCategory::mlx, std::string_view("mlx")},
        std::pair{BackendCategory::native, std::string_view("native")},
        std::pair{BackendCategory::localAPI, std::string_view("localAPI")},
        std::pair{BackendCategory::remoteAPI, std::string_view("remoteAPI")},
    };
};

// How a model row says where the model runs. Texts name this platform: the engines the other
// platform runs through CoreML run on the CPU here.
constexpr std::string_view runsLabel(BackendCategory category) {
    switch (category) {
        case BackendCategory::system: return "built-in";
        case BackendCategory::coreML: return "on-device (CPU)";
        case BackendCategory::mlx: return "on-device (MLX)";
        case BackendCategory::native: return "on-device (native)";
        case BackendCategory::localAPI: return "local API";
        case BackendCategory::remoteAPI: return "remote API";
    }
    std::unreachable();
}

// The title of a category choice; the three on-device categories share one.
constexpr std::string_view pickerLabel(BackendCategory category) {
    switch (category) {
        case BackendCategory::system: return "Built-in";
        case BackendCategory::coreML:
        case BackendCategory::mlx:
        case BackendCategory::native: return "On-device";
        case BackendCategory::localAPI: return "Local API";
        case BackendCategory::remoteAPI: return "Remote API";
    }
    std::unreachable();
}

constexpr bool isAPICategory(BackendCategory category) {
    return category == BackendCategory::localAPI || category == BackendCategory::remoteAPI;
}

}  // namespace quorlane

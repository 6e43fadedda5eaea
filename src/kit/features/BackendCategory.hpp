#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kit/support/EnumNames.hpp"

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

}  // namespace quorlane

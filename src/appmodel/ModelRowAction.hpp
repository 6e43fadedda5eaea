#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "base/EnumNames.hpp"

namespace quorlane {

// What the user can do with one row of the Models pane.
enum class ModelRowAction { use, download, reveal, remove, configure, forget };

template <>
struct EnumNames<ModelRowAction> {
    static constexpr std::array<std::pair<ModelRowAction, std::string_view>, 6> entries{{
        {ModelRowAction::use, "use"},
        {ModelRowAction::download, "download"},
        {ModelRowAction::reveal, "reveal"},
        {ModelRowAction::remove, "delete"},  // "delete" is a C++ keyword
        {ModelRowAction::configure, "configure"},
        {ModelRowAction::forget, "forget"},
    }};
};

}  // namespace quorlane

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/ModelStatus.hpp"

namespace quorlane {

// One vision-model row of the status menu.
struct VlmMenuRowState {
    bool checked = false;
    bool enabled = false;
    std::string title;

    bool operator==(const VlmMenuRowState&) const = default;
};

namespace VlmMenuRow {

// `vlmActive`: window search is enabled and describes windows with an on-device model.
// `status` is that feature's model status, shown only on the selected, supported row while
// `vlmActive`.
VlmMenuRowState row(std::string_view displayName, bool selected, bool supported, bool vlmActive,
                    const std::optional<ModelStatus>& status);

}  // namespace VlmMenuRow

}  // namespace quorlane

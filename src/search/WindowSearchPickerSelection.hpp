#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "base/JsonFwd.hpp"
#include "search/WindowSearchPickerViewState.hpp"

namespace quorlane {

// The keyboard selection within the picker's rows; no wrap-around.
struct WindowSearchPickerSelection {
    int rowCount = 0;
    // Absent exactly when there are no rows.
    std::optional<int> selectedIndex;

    WindowSearchPickerSelection() = default;
    // Normalised: a negative count becomes 0, and the index is clamped into the rows.
    WindowSearchPickerSelection(int rowCount, int selectedIndex);

    WindowSearchPickerSelection select(int index) const { return {rowCount, index}; }
    WindowSearchPickerSelection moveUp() const;
    WindowSearchPickerSelection moveDown() const;

    // The selected row of `rows` (by the list's own count); none when out of range.
    std::optional<WindowSearchPickerViewState::Row> row(const std::vector<WindowSearchPickerViewState::Row>& rows) const;
    std::optional<WindowSearchPickerViewState::Detail> detail(
        const std::vector<WindowSearchPickerViewState::Row>& rows) const;

    // Decoding takes the values as they stand (no normalising).
    nlohmann::json toJson() const;
    [[nodiscard]]
    static std::expected<WindowSearchPickerSelection, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const WindowSearchPickerSelection&) const = default;
};

}  // namespace quorlane

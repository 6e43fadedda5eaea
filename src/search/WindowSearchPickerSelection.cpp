/*
 * Models the selection as a value: each move builds a new object through the normalising
 * constructor, which stops it at the first and last row. Decoded objects bypass that constructor,
 * so the methods also cope with indexes outside the rows.
 */
#include "search/WindowSearchPickerSelection.hpp"

#include <algorithm>
#include <limits>

#include "base/Json.hpp"

namespace quorlane {

// With three rows, index 7 becomes 2 and index -1 becomes 0; with no rows the index stays absent.
WindowSearchPickerSelection::WindowSearchPickerSelection(int count, int index) : rowCount(std::max(count, 0)) {
    if (rowCount > 0) selectedIndex = std::clamp(index, 0, rowCount - 1);
}

WindowSearchPickerSelection WindowSearchPickerSelection::moveUp() const {
    if (!selectedIndex) return *this;
    // The lowest int is kept as it is, because subtracting one would overflow before the
    // constructor could clamp.
    return {rowCount, *selectedIndex == std::numeric_limits<int>::min() ? *selectedIndex : *selectedIndex - 1};
}

WindowSearchPickerSelection WindowSearchPickerSelection::moveDown() const {
    if (!selectedIndex) return *this;
    // Saturate so a hand-made index at the top of the range cannot overflow.
    return {rowCount, *selectedIndex == std::numeric_limits<int>::max() ? *selectedIndex : *selectedIndex + 1};
}

std::optional<WindowSearchPickerViewState::Row> WindowSearchPickerSelection::row(
    const std::vector<WindowSearchPickerViewState::Row>& rows) const {
    // Checked against the size of the list passed in, which may differ from rowCount.
    if (!selectedIndex || *selectedIndex < 0 || static_cast<std::size_t>(*selectedIndex) >= rows.size())
        return std::nullopt;
    return rows[static_cast<std::size_t>(*selectedIndex)];
}

std::optional<WindowSearchPickerViewState::Detail> WindowSearchPickerSelection::detail(
    const std::vector<WindowSearchPickerViewState::Row>& rows) const {
    if (auto selected = row(rows)) return selected->detail;
    return std::nullopt;
}

nlohmann::json WindowSearchPickerSelection::toJson() const {
    nlohmann::json out{{"rowCount", rowCount}};
    putOptional(out, "selectedIndex", selectedIndex);
    return out;
}

std::expected<WindowSearchPickerSelection, JsonDecodeError> WindowSearchPickerSelection::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // Default construction and direct field reads leave the decoded numbers unclamped.
    WindowSearchPickerSelection out;
    reader->required("rowCount", out.rowCount);
    readOptional(*reader, "selectedIndex", out.selectedIndex);
    return reader->finish(out);
}

}  // namespace quorlane

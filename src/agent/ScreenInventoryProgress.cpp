/*
 * Holds progress counts, derives a fraction from them and converts them to and from JSON. Decoding
 * fills the fields directly and bypasses the clamping constructor, so fractionCompleted has to
 * cope with negative counts itself.
 */
#include "agent/ScreenInventoryProgress.hpp"

#include <algorithm>

#include "base/Json.hpp"

namespace quorlane {

// The names inside the parentheses are the parameters, not the members. itemCount is stored as
// given, without a lower limit.
ScreenInventoryProgress::ScreenInventoryProgress(std::string title, std::string detail, std::int64_t completedUnits,
                                                 std::int64_t totalUnits, std::optional<std::int64_t> itemCount)
    : title(std::move(title)),
      detail(std::move(detail)),
      completedUnits(std::max<std::int64_t>(completedUnits, 0)),
      totalUnits(std::max<std::int64_t>(totalUnits, 0)),
      itemCount(itemCount) {}

std::optional<double> ScreenInventoryProgress::fractionCompleted() const {
    if (totalUnits <= 0) return std::nullopt;
    // Both counts are converted before dividing, since integer division would make 3 of 4 zero
    // instead of 0.75. The clamp turns 5 of 4 into 1 and a decoded -2 of 4 into 0.
    const double fraction = static_cast<double>(completedUnits) / static_cast<double>(totalUnits);
    return std::clamp(fraction, 0.0, 1.0);
}

nlohmann::json ScreenInventoryProgress::toJson() const {
    nlohmann::json out{
        {"title", title},
        {"detail", detail},
        {"completedUnits", completedUnits},
        {"totalUnits", totalUnits},
    };
    if (itemCount) out["itemCount"] = *itemCount;
    return out;
}

std::expected<ScreenInventoryProgress, JsonDecodeError> ScreenInventoryProgress::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ScreenInventoryProgress out;
    reader->required("title", out.title);
    reader->required("detail", out.detail);
    reader->required("completedUnits", out.completedUnits);
    reader->required("totalUnits", out.totalUnits);
    readOptional(*reader, "itemCount", out.itemCount);
    return reader->finish(std::move(out));
}

}  // namespace quorlane

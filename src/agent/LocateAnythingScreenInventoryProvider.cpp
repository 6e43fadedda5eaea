/*
 * Runs the scanner over the observation's image and converts each found box from the 0...1000
 * space to image pixels, then to desktop coordinates. Items keep the scanner's order, and one that
 * cannot be mapped is dropped without failing the whole inventory. A missing image or a failed
 * scan ends the call with an error before any snapshot is built.
 */
#include "agent/LocateAnythingScreenInventoryProvider.hpp"

#include <algorithm>
#include <cmath>

#include "agent/CoordinateMapping.hpp"

namespace quorlane {

std::expected<ScreenInventorySnapshot, ScreenInventoryFailure> LocateAnythingScreenInventoryProvider::inventory(
    const AgentObservation& observation, const LocateAnythingInventoryProfile& profile,
    const LocateAnythingInventoryScanner::RequestReport& onRequest, std::stop_token stop) {
    if (!observation.imageData) return std::unexpected(ScreenInventoryError::missingImageData());
    auto scanned = scanner_.scan(*observation.imageData, profile, onRequest, stop);
    if (!scanned) return std::unexpected(std::move(scanned.error()));

    const double width = observation.pixelSize.width;
    const double height = observation.pixelSize.height;
    const CoordinateMapping mapping{ModelCoordinateSpace::imagePixels(), observation};
    ScreenInventorySnapshot snapshot;
    snapshot.profileID = profile.id;
    snapshot.profileName = profile.displayName;
    snapshot.pixelSize = observation.pixelSize;
    snapshot.displayBounds = observation.displayBounds;
    snapshot.scaleFactor = observation.scaleFactor;
    for (auto& item : *scanned) {
        // Only the pixel and desktop boxes come from the standardized copy; boxNorm1000 below
        // keeps the box as the scanner gave it.
        const Rect box = item.box.standardized();
        Rect pixels;
        // With an image 1920 pixels wide, a left edge of 250 becomes 1920 * 250 / 1000 = 480.
        // Without a positive image size the pixel box keeps its default value.
        if (width > 0 && height > 0)
            pixels = Rect{{width * box.minX() / 1000, height * box.minY() / 1000},
                          {width * box.size.width / 1000, height * box.size.height / 1000}};
        const auto topLeft = mapping.toGlobalPoint({pixels.minX(), pixels.minY()});
        const auto bottomRight = mapping.toGlobalPoint({pixels.maxX(), pixels.maxY()});
        // Both corners must map, so a box that is only partly mappable is left out too.
        if (!topLeft || !bottomRight) continue;
        ScreenInventoryItem out;
        out.id = std::move(item.id);
        out.label = std::move(item.label);
        out.boxNorm1000 = item.box;
        out.boxPixels = pixels;
        // Minimum and absolute difference keep the size non-negative whichever way round the
        // mapped corners lie.
        out.desktopBox = Rect{{std::min(topLeft->x, bottomRight->x), std::min(topLeft->y, bottomRight->y)},
                              {std::abs(bottomRight->x - topLeft->x), std::abs(bottomRight->y - topLeft->y)}};
        out.desktopPoint = Point{out.desktopBox.origin.x + out.desktopBox.size.width / 2,
                                 out.desktopBox.origin.y + out.desktopBox.size.height / 2};
        out.sourceTaskID = std::move(item.sourceTaskID);
        snapshot.items.push_back(std::move(out));
    }
    return snapshot;
}

}  // namespace quorlane
